#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Removes the entry `name` of the directory open at `dirFd` with everything below it, the way
// rm -rf does, but through handles only: a symbolic link is removed itself and never followed, so
// a link swapped in while the removal runs cannot lead it out of the tree. An entry that is
// already gone counts as removed. `pathForErrors` names the entry in the failure
// "remove <path>: <reason>" (the first failure; the removal goes on past it).
Result<void> removeEntryAt(int dirFd, const std::string& name, const std::string& pathForErrors);

// Like removeEntryAt, but never enters a directory that lies on another file system than the
// directory open at `dirFd`: what is mounted below it stays untouched, and such a mount point is
// reported as "remove <path>: Invalid cross-device link".
Result<void> removeEntryOnOneFileSystemAt(int dirFd, const std::string& name,
                                          const std::string& pathForErrors);

// Removes `path` with everything below it, like rm -rf --one-file-system, in a tree a customer
// may change while it runs: the parent of `path` is opened from `anchor` without following a
// link (openPathBeneath), and the removal below it goes through handles only
// (removeEntryOnOneFileSystemAt), so a directory swapped for a link mid-way is removed as a link
// and never followed. A missing `path` counts as removed. Failures: a link on the way to `path`
// (ErrorCode::invalidInput), else "remove <path>: <reason>" for the first entry that stayed.
Result<void> removeTreeBeneath(const std::string& anchor, const std::string& path);

}  // namespace tamrel::fs
