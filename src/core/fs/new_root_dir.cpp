/*
 * Makes a directory and checks that the handle opened on it is the one made. makeNewRootDir
 * creates the entry and passes it to holdNewRootDir, which notes the entry's identity, opens it,
 * compares the two and only then sets owner and mode through the handle.
 */
#include "core/fs/new_root_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

namespace {

// The entries of the directory held as `fd`, "." and ".." left out; -1 when it cannot be read.
int entryCount(int fd) {
    // The listing gets a descriptor of its own, because closedir closes the one it was given while
    // the caller's must stay open.
    int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return -1;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return -1;
    }
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

Result<UniqueFd> holdNewRootDir(int parentFd, const std::string& name, const std::string& path) {
    struct stat made {};
    if (::fstatat(parentFd, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(sysError("stat", path, errno));
    }
    UniqueFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", path, errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(sysError("stat", path, errno));
    const int entries = entryCount(fd.get());
    // The owner, mode and entry count come from the opened handle, the device and inode to compare
    // with from the name before the open. A mode of 0750 is refused, as 0750 & 0077 is 050, and so
    // is a count of -1 from a failed listing.
    if (opened.st_dev != made.st_dev || opened.st_ino != made.st_ino || opened.st_uid != 0 ||
        (opened.st_mode & 0077) != 0 || entries != 0) {
        return failf("{} is not the directory root just made (owner {}, mode {:o}, {} entries)",
                     path, opened.st_uid, opened.st_mode & 07777, entries);
    }
    // The checks above do not cover the group or the set-id bits, so both are settled here.
    if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(sysError("chmod", path, errno));
    }
    return fd;
}

Result<UniqueFd> makeNewRootDir(int parentFd, const std::string& name, const std::string& path) {
    if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
        return std::unexpected(sysError("mkdir", path, errno));
    }
    return holdNewRootDir(parentFd, name, path);
}

}  // namespace tamrel::fs
