#pragma once

#include <sys/types.h>

#include <string>

#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// Makes `path` and its missing parents as directories with `mode` (whatever the umask); the
// directories that exist already keep their mode. Failure: "mkdir <dir>: <reason>".
Result<void> makeDirs(const std::string& path, mode_t mode);

}  // namespace tamrel::mailsvc
