#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Whether what `fd` is open on (an O_PATH handle will do) is the root of a mount: another file
// system, or a bind mount, mounted where a tree walk found it. Told from what the kernel already
// holds, so a file system served by a process (FUSE) is not asked anything, and a customer's
// stalled file server cannot hold root's tree walks up before they see it. (Device numbers cannot
// tell this: an overlay reports its layers' devices for files.) "stat <pathForErrors>: <reason>"
// on failure.
Result<bool> isMountRoot(int fd, const std::string& pathForErrors);

// A field of the mount table with the kernel's "\ooo" escapes (blank, tab, line feed,
// backslash) undone.
std::string unescapeMountField(std::string_view field);

// The mount points that lie below one of `dirs` (cleaned absolute paths; a mount at a dir itself
// does not count), as the mount table `mountinfo` (the text of /proc/self/mountinfo) lists
// them, with its octal escapes undone; each once, in the table's order. Read from the table, so
// no mounted file system is asked anything.
std::vector<std::string> mountPointsBelow(std::string_view mountinfo,
                                          const std::vector<std::string>& dirs);

// The same from this process's /proc/self/mountinfo; none when it cannot be read.
std::vector<std::string> mountPointsBelow(const std::vector<std::string>& dirs);

}  // namespace tamrel::fs
