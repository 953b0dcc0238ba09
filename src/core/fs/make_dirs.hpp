#pragma once

#include <sys/types.h>

#include <string>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Makes `dir` with its missing parents; the directories made get `mode` (whatever the umask),
// those already there stay as they are. Failure: "mkdir <path>: <reason>" for the first
// directory that could not be made, or "mkdir <dir>: not a directory".
Result<void> makeDirs(const std::string& dir, mode_t mode);

}  // namespace tamrel::fs
