#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

// Opens `relative` below the directory `root` without following any symbolic link and without
// leaving `root`, so the agent, running as root, never acts through a link a customer placed in
// their own tree. `root` itself is trusted and resolved normally. `relative` must be relative and
// must not contain "..". `flags` and `mode` are those of open(2) (O_CLOEXEC is always added; give
// `mode` with O_CREAT). A link anywhere on the way fails with ErrorCode::invalidInput.
Result<UniqueFd> openBeneath(const std::string& root, std::string_view relative, int flags,
                             mode_t mode = 0);

// The same by a walk of one O_NOFOLLOW open per component; openBeneath falls back to it where the
// kernel lacks openat2.
Result<UniqueFd> openBeneathByWalk(const std::string& root, std::string_view relative, int flags,
                                   mode_t mode = 0);

}  // namespace tamrel::fs
