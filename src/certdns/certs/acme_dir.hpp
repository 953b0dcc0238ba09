#pragma once

#include <sys/types.h>

#include <string>

#include "core/error/error.hpp"

namespace tamrel::certdns {

// Makes `dir` and its missing parents with exactly `mode` (directories that exist keep theirs)
// and checks that no one but root can create, replace or change anything on the way to it, so
// that what root later writes, reads or runs there is what the agent put there.
// Failure: "create <dir>: <why>".
Result<void> ensureRootOnlyDir(const std::string& dir, mode_t mode = 0700);

}  // namespace tamrel::certdns
