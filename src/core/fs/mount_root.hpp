#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Whether what `fd` is open on (an O_PATH handle will do) is the root of a mount: another file
// system, or a bind mount, mounted where a tree walk found it. Told from what the kernel already
// holds, so a file system served by a process (FUSE) is not asked anything, and a customer's
// stalled file server cannot hold root's tree walks up before they see it. (Device numbers cannot
// tell this: an overlay reports its layers' devices for files.) "stat <pathForErrors>: <reason>"
// on failure.
Result<bool> isMountRoot(int fd, const std::string& pathForErrors);

}  // namespace tamrel::fs
