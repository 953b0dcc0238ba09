/*
 * Turns a confined path into descriptors that later steps act on, so that a check and the use
 * after it concern the same inode. Both holders open beneath the home through openBelowHome, which
 * gives an escape one error text. holdEntry pins the entry itself, and reopenHeld makes a
 * descriptor fit for I/O from that pin; the download and editor code judges the held stat,
 * foreignHardLink included, before it reopens.
 */
#include "sitetools/files/confined_entry.hpp"

#include <fcntl.h>

#include <cerrno>

#include "core/fs/confined_open.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"

namespace tamrel::sitetools {

namespace {

std::unexpected<Error> outside() {
    return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
}

Result<fs::UniqueFd> openBelowHome(const CustomerPath& path, std::string_view relative, int flags) {
    auto fd = fs::openBeneath(path.home, relative, flags);
    if (!fd && leavesHome(fd.error())) return outside();
    return fd;
}

}  // namespace

Result<HeldEntry> holdEntry(const CustomerPath& path) {
    auto fd = openBelowHome(path, path.relative, O_PATH | O_NOFOLLOW);
    if (!fd) return std::unexpected(fd.error());
    HeldEntry held{.fd = std::move(*fd)};
    if (::fstat(held.fd.get(), &held.st) != 0) {
        return std::unexpected(fs::sysError("stat", path.absolute, errno));
    }
    // O_PATH|O_NOFOLLOW hands out a link itself rather than failing on it.
    if (S_ISLNK(held.st.st_mode)) return outside();
    return held;
}

Result<HeldParent> holdParent(const CustomerPath& path) {
    if (path.relative.empty()) return outside();
    std::string parent = fs::parentDir(path.relative);
    // A path of one component, such as "b.txt", has the parent ".", which is passed as the empty
    // relative path that stands for the home.
    auto fd = openBelowHome(path, parent == "." ? "" : parent, O_PATH | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return HeldParent{.fd = std::move(*fd), .name = std::string(fs::baseName(path.relative))};
}

Result<fs::UniqueFd> reopenHeld(int fd, int flags, const std::string& pathForErrors) {
    // An O_PATH descriptor cannot be read, but opening its /proc link gives a new one for the same
    // inode. `flags` must not hold O_NOFOLLOW, because that /proc entry is itself a link.
    std::string self = fmt::format("/proc/self/fd/{}", fd);
    fs::UniqueFd opened(::open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (!opened) return std::unexpected(fs::sysError("open", pathForErrors, errno));
    return opened;
}

bool foreignHardLink(const struct stat& st, uid_t customerUid) {
    // Directories are exempt because their subdirectories can raise the link count. A root-owned
    // file with two names is foreign to uid 1001; the same file with one name is not.
    return !S_ISDIR(st.st_mode) && st.st_nlink > 1 && st.st_uid != customerUid;
}

}  // namespace tamrel::sitetools
