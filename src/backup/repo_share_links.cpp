/*
 * Finds the mount that holds a repository path and, if it is a network file system or lies at or
 * below the backup path, turns link following off for it. The path is walked upwards twice, first
 * to something that exists and then to the root of its mount, before the kind of file system and
 * the location decide.
 */
#include "backup/repo_share_links.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <string_view>

#include "core/fs/clean_path.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::backup {

namespace {

// The file systems whose contents another host's server decides.
bool networkFileSystem(const struct statfs& fs) {
    constexpr long nfs = 0x6969;
    constexpr long cifs = 0xFF534D42;
    constexpr long smb2 = 0xFE534D42;
    constexpr long smb = 0x517B;
    constexpr long fuse = 0x65735546;
    const long type = static_cast<long>(fs.f_type);
    return type == nfs || type == cifs || type == smb2 || type == smb || type == fuse;
}

// The character after `top` must be a slash: "/backups/nfs" is below "/backups", but "/backups2"
// is not. "/" already ends in its slash and needs no such check.
bool atOrBelow(std::string_view path, std::string_view top) {
    return path == top || (path.starts_with(top) && path.size() > top.size() &&
                           (top == "/" || path[top.size()] == '/'));
}

std::string parentOf(const std::string& path) {
    return fs::joinClean(path, "..");
}

}  // namespace

Result<void> followNoLinksOnShare(const std::string& repo, const std::string& backupPath) {
    // The repository is made by restic later; its nearest existing directory tells the mount.
    std::string path = fs::cleanPath(repo);
    // Keeps the last successful result, which the second loop tests before it makes a call of its
    // own.
    struct statx sx {};
    while (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) {
        // Only a missing path moves the walk up; another error, or a failure at "/", ends it.
        if (errno != ENOENT || path == "/")
            return std::unexpected(fs::sysError("stat", path, errno));
        path = parentOf(path);
    }
    // Up to the root of the mount that holds it.
    while (path != "/" && !((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                            (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))) {
        path = parentOf(path);
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) {
            return std::unexpected(fs::sysError("stat", path, errno));
        }
    }
    if (path == "/") return {};
    struct statfs fsInfo {};
    if (::statfs(path.c_str(), &fsInfo) != 0) {
        return std::unexpected(fs::sysError("stat", path, errno));
    }
    if (!networkFileSystem(fsInfo) && !atOrBelow(path, fs::cleanPath(backupPath))) return {};
    // The attribute is set through this descriptor with an empty path, so the path is not looked
    // up again in between.
    fs::UniqueFd mountRoot(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!mountRoot) return std::unexpected(fs::sysError("open", path, errno));
    // Setting the attribute again where it is set already changes nothing.
    struct mount_attr attr {};
    // Only this flag is added. `attr_clr` stays zero, so the mount's other attributes are kept,
    // and without AT_RECURSIVE the mounts beneath it are not changed.
    attr.attr_set = MOUNT_ATTR_NOSYMFOLLOW;
    if (::mount_setattr(mountRoot.get(), "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
        return std::unexpected(fs::sysError("nosymfollow", path, errno));
    }
    return {};
}

}  // namespace tamrel::backup
