#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

// A directory root makes to copy into, in a place someone else may also change.

// Opens, without following a link, the directory `name` that the caller has just made with
// mkdirat below the directory held as `parentFd`, and takes it only when it is still what was
// made: the entry the name gave right after the mkdirat (device and inode), a directory of root's
// that no one else may enter, and empty. It is then set to root:root 0700 on the handle (a
// set-group-id parent hands its group and bit down). Below a parent only root can change, the
// name cannot be swapped at all; below one the customer can change, a swap is refused rather
// than written into. Failures: "open <path>: …", "stat <path>: …", "<path> is not the directory
// root just made (owner <uid>, mode <octal>, <n> entries)".
Result<UniqueFd> holdNewRootDir(int parentFd, const std::string& name, const std::string& path);

// mkdirat (0700) then holdNewRootDir: an entry that is already there is refused ("mkdir <path>:
// File exists"), never reused.
Result<UniqueFd> makeNewRootDir(int parentFd, const std::string& name, const std::string& path);

}  // namespace tamrel::fs
