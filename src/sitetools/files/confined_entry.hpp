#pragma once

#include <sys/stat.h>

#include <string>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// An entry of a customer's home held open as itself (an O_PATH handle: nothing was read, so a
// FIFO or a device was not opened), with its details.
struct HeldEntry {
    fs::UniqueFd fd;
    struct stat st {};
};

// Opens `path` beneath its home without following any symbolic link, the last component
// included. Failures: a link on the way or at the end, "path outside customer directory"
// (ErrorCode::invalidInput); a missing entry, the open error (ErrorCode::notFound); others as
// the system reports them.
Result<HeldEntry> holdEntry(const CustomerPath& path);

// The directory that holds `path` (which must not be the home), opened beneath the home, and the
// last component's name: for the operations that act on an entry itself (delete, rename).
struct HeldParent {
    fs::UniqueFd fd;
    std::string name;
};
Result<HeldParent> holdParent(const CustomerPath& path);

// Opens the entry held by `fd` once more for I/O (`flags` of open(2)): the same inode, however the
// path has changed since. "open <pathForErrors>: <reason>" on failure.
Result<fs::UniqueFd> reopenHeld(int fd, int flags, const std::string& pathForErrors);

// True for a file with several names that does not belong to the customer: it may be a hard link
// to a file of the system (made where the kernel does not protect hard links), which root must
// neither read, write nor change for the customer.
bool foreignHardLink(const struct stat& st, uid_t customerUid);

// True when `err` says the path left the home or passed a link.
inline bool leavesHome(const Error& err) {
    return errorIs(err, ErrorCode::invalidInput);
}

}  // namespace tamrel::sitetools
