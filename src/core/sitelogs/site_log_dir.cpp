/*
 * Creates, converges and removes the customers' log directories, and puts the link to them into
 * the homes. Setup works downwards through handles: the root is opened and checked, the customer's
 * directory is made and opened relative to it, and the PHP logs relative to that. Each step can be
 * repeated, since existing entries are accepted and only a differing owner or mode is changed.
 */
#include "core/sitelogs/site_log_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::sitelogs {

namespace {

// O_NOFOLLOW guards only the last component of a path, which is why entries below an opened
// directory are reached through its handle.
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno itself, so it must be called straight after the failed call, before anything else
// can overwrite it.
std::unexpected<Error> sysFailure(std::string_view op, std::string_view path) {
    return std::unexpected(fs::sysError(op, path, errno));
}

// Compares before changing, so an entry already as wanted is not written to. The mask 07777 drops
// the file type and keeps the special bits, so a directory of mode 02750 is brought to 0750.
Result<void> setOwnerMode(int fd, const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return sysFailure("stat", path);
    if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd, uid, gid) != 0) {
        return sysFailure("chown", path);
    }
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return sysFailure("chmod", path);
    return {};
}

// The PHP log `name` in the directory `dirFd` (root's): made when missing, and given `uid`:`gid`
// 0640 when it is a regular file with a single name. Anything else under the name is left alone:
// the pool then simply cannot log there.
Result<void> ensurePHPLog(int dirFd, const LogOwner& owner, std::string_view name, uid_t uid,
                          std::string_view root) {
    const std::string path = siteLogFile(owner.user, name, root);
    fs::UniqueFd fd(::openat(dirFd, std::string(name).c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             0640));
    if (!fd) {
        // These are the errors for a name held by a link (ELOOP), a FIFO without a reader (ENXIO)
        // or a directory (EISDIR). They count as success, so such an entry does not stop the setup
        // of the account.
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return {};
        return sysFailure("open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysFailure("stat", path);
    // A FIFO that has a reader opens without error, and so does a hard-linked file. Both must be
    // stopped here, before the owner or mode of the opened file is changed.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return {};
    return setOwnerMode(fd.get(), path, uid, owner.gid, 0640);
}

}  // namespace

Result<fs::UniqueFd> openSiteLogsRoot(std::string_view rootPath) {
    const std::string root(rootPath);
    // An existing entry is fine at this point; the open and the checks below decide whether it can
    // be used.
    if (::mkdir(root.c_str(), 0711) != 0 && errno != EEXIST) {
        return sysFailure("mkdir", root);
    }
    fs::UniqueFd fd(::open(root.c_str(), dirFlags));
    if (!fd) return sysFailure("open", root);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysFailure("stat", root);
    // 0022 covers the write bits of group and others. A root of mode 0775 is therefore refused,
    // not repaired, while 0700 passes and is widened below.
    if (st.st_uid != 0 || (st.st_mode & 0022) != 0) {
        return failf("{} is not a directory that only root can change", root);
    }
    // Customers pass through to their own directories, but cannot list the others.
    if ((st.st_mode & 07777) != 0711 && ::fchmod(fd.get(), 0711) != 0) {
        return sysFailure("chmod", root);
    }
    return fd;
}

Result<fs::UniqueFd> ensureSiteLogDir(const LogOwner& owner, std::string_view rootPath) {
    auto root = openSiteLogsRoot(rootPath);
    if (!root) return std::unexpected(root.error());
    const std::string path = siteLogDir(owner.user, rootPath);
    // The umask can narrow the mode given here, and an existing directory keeps its own, so the
    // exact mode is set after the open.
    if (::mkdirat(root->get(), owner.user.c_str(), 0750) != 0 && errno != EEXIST) {
        return sysFailure("mkdir", path);
    }
    fs::UniqueFd dir(::openat(root->get(), owner.user.c_str(), dirFlags));
    if (!dir) return sysFailure("open", path);
    // The directory stays root's and only its group is the customer's: with 0750 the customer can
    // list and enter it but cannot replace entries.
    if (auto ok = setOwnerMode(dir.get(), path, 0, owner.gid, 0750); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = ensurePHPLog(dir.get(), owner, phpErrorLogName, owner.uid, rootPath); !ok) {
        return std::unexpected(ok.error());
    }
    // Owner 0 with the customer's group makes this log readable but not writable for the customer,
    // unlike the error log above.
    if (auto ok = ensurePHPLog(dir.get(), owner, phpSlowLogName, 0, rootPath); !ok) {
        return std::unexpected(ok.error());
    }
    return dir;
}

Result<bool> ensureHomeLogsLink(const std::string& home, std::string_view user,
                                std::string_view root) {
    fs::UniqueFd homeFd(::open(home.c_str(), dirFlags));
    if (!homeFd) return sysFailure("open", home);
    const std::string name(homeLogsLinkName);
    const std::string path = fmt::format("{}/{}", home, name);
    const std::string target = siteLogDir(user, root);
    struct stat st {};
    if (::fstatat(homeFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char buf[PATH_MAX];
            ssize_t n = ::readlinkat(homeFd.get(), name.c_str(), buf, sizeof buf);
            // readlinkat adds no terminating zero, so the length comes from `n`. Only the exact
            // target text counts as in place; any other link gives false and stays.
            return n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == target;
        }
        // An empty directory goes; one that still holds anything stays.
        if (!S_ISDIR(st.st_mode) || ::unlinkat(homeFd.get(), name.c_str(), AT_REMOVEDIR) != 0) {
            return false;
        }
    } else if (errno != ENOENT) {
        return sysFailure("stat", path);
    }
    // Reached only when the name was free or an empty directory was just removed. If something
    // takes the name in between, symlinkat fails and replaces nothing.
    if (::symlinkat(target.c_str(), homeFd.get(), name.c_str()) != 0) {
        return sysFailure("symlink", path);
    }
    return true;
}

Result<void> removeSiteLogDir(std::string_view user, std::string_view rootPath) {
    fs::UniqueFd root(::open(std::string(rootPath).c_str(), dirFlags));
    if (!root) {
        // Without a log root there can be no customer directory, so there is nothing to remove.
        if (errno == ENOENT) return {};
        return sysFailure("open", rootPath);
    }
    return fs::removeEntryAt(root.get(), std::string(user), siteLogDir(user, rootPath));
}

}  // namespace tamrel::sitelogs
