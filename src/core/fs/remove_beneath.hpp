#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Removes the entry `name` of the directory open at `dirFd` with everything below it, the way
// rm -rf --one-file-system does, but through handles only: a symbolic link is removed itself and
// never followed, so a link swapped in while the removal runs cannot lead it out of the tree. A
// directory where something is mounted is never entered, and what is mounted is not asked
// anything first (isMountRoot): what a customer mounts in its tree (a FUSE server that never
// answers, say) stays untouched and cannot stall the removal; such a mount point is reported as
// "remove <path>: Invalid cross-device link". An entry that is already gone
// counts as removed. `pathForErrors` names the entry in the failure "remove <path>: <reason>"
// (the first failure; the removal goes on past it).
Result<void> removeEntryAt(int dirFd, const std::string& name, const std::string& pathForErrors);

// Removes `path` with everything below it, like rm -rf --one-file-system, in a tree a customer
// may change while it runs: the parent of `path` is opened from `anchor` without following a
// link (openPathBeneath), and the removal below it goes through handles only
// (removeEntryAt), so a directory swapped for a link mid-way is removed as a link
// and never followed. A missing `path` counts as removed. Failures: a link on the way to `path`
// (ErrorCode::invalidInput), else "remove <path>: <reason>" for the first entry that stayed.
Result<void> removeTreeBeneath(const std::string& anchor, const std::string& path);

}  // namespace tamrel::fs
