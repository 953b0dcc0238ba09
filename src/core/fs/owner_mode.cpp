/*
 * Changes owners and modes through open handles, so a name swapped after the open does not
 * redirect the change. openEntry resolves a path below its anchor and refuses a link;
 * setOwnerModeBeneath then works on that one handle. chownTreeBeneath starts a TreeWalk, in which
 * directory() and entryBelow() call each other: the first changes and lists a directory, the
 * second opens each name, decides whether to skip it, and changes it or descends. Failures on the
 * way go to note(), and result() returns the first. trustedAncestor works on path names alone, to
 * find an anchor for callers.
 */
#include "core/fs/owner_mode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fs/confined_open.hpp"
#include "core/fs/mount_root.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"

namespace tamrel::fs {

namespace {

Result<std::string> relativeTo(const std::string& anchor, const std::string& path) {
    if (path == anchor) return std::string();
    // With the anchor /home/u, the path /home/u/a/b gives a/b, while /home/user is refused because
    // no slash follows the prefix.
    if (path.size() > anchor.size() + 1 && path.starts_with(anchor) &&
        (anchor.ends_with('/') || path[anchor.size()] == '/')) {
        return path.substr(anchor.size() + (anchor.ends_with('/') ? 0 : 1));
    }
    return std::unexpected(
        Error(fmt::format("{} is not inside {}", path, anchor), ErrorCode::invalidInput));
}

}  // namespace

Result<UniqueFd> openPathBeneath(const std::string& anchor, const std::string& path, int flags,
                                 mode_t mode) {
    auto relative = relativeTo(anchor, path);
    if (!relative) return std::unexpected(relative.error());
    return openBeneath(anchor, *relative, flags, mode);
}

namespace {

// A handle on the entry itself (never a link's target), good for fstat and fchownat.
Result<UniqueFd> openEntry(const std::string& anchor, const std::string& path) {
    // An O_PATH open does not wait for a pipe's other end or start a device, so entries of such
    // kinds can be held too.
    auto fd = openPathBeneath(anchor, path, O_PATH | O_NOFOLLOW);
    if (!fd) return fd;
    // O_PATH|O_NOFOLLOW hands out a link itself rather than failing on it. Asked without a sync,
    // so that a mount there (which the callers pass over) is not asked anything.
    struct statx stx {};
    if (::statx(fd->get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &stx) != 0) {
        return std::unexpected(sysError("stat", path, errno));
    }
    if (S_ISLNK(stx.stx_mode)) {
        return std::unexpected(
            Error(fmt::format("open {}: path leaves {} or passes a symbolic link", path, anchor),
                  ErrorCode::invalidInput));
    }
    return fd;
}

Result<void> chownHandle(int fd, const std::string& path, Ownership owner) {
    // The empty name with AT_EMPTY_PATH means the inode behind the handle; plain fchown refuses an
    // O_PATH handle.
    if (::fchownat(fd, "", owner.uid, owner.gid, AT_EMPTY_PATH) != 0) {
        return std::unexpected(sysError("chown", path, errno));
    }
    return {};
}

Result<void> tooDeep(std::string_view op, const std::string& path) {
    return std::unexpected(
        Error(fmt::format("{} {}: deeper than {} levels", op, path, deepestTreeWalk)));
}

// Holds the state of one walk. The list of paths to leave out is kept by reference, so the
// caller's vector must outlive the walk.
class TreeWalk {
  public:
    TreeWalk(Ownership owner, const std::vector<std::string>& leaveOut)
        : owner_(owner), leaveOut_(leaveOut) {}

    void directory(int fd, const std::string& path, int depth = 0) {
        // The owner changes before the depth check, so a directory right at the bound still gets
        // its new owner and only its contents are left.
        note(chownHandle(fd, path, owner_));
        if (depth >= deepestTreeWalk) {
            logWarn("owner change leaves a tree deeper than its bound as it is", {{"path", path}});
            return note(tooDeep("chown", path));
        }
        // Reading needs a real descriptor; "." of the O_PATH handle is the same directory.
        int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return note(std::unexpected(sysError("open", path, errno)));
        DIR* dir = ::fdopendir(listFd);
        if (dir == nullptr) {
            ::close(listFd);
            return note(std::unexpected(sysError("open", path, errno)));
        }
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Entries are opened relative to the directory being listed; the joined path serves
            // only messages and the comparison with leaveOut.
            entryBelow(::dirfd(dir), path + "/" + std::string(name), entry->d_name, depth + 1);
        }
        ::closedir(dir);
    }

    Result<void> result() const {
        if (first_) return std::unexpected(*first_);
        return {};
    }

    // False, with a warning, for what is mounted in the tree: judged before its file system is
    // asked anything.
    bool onTheTreesMount(int fd, const std::string& path) {
        auto mounted = isMountRoot(fd, path);
        // An entry whose check fails is skipped like a mount, but the failure is kept for the
        // result.
        if (!mounted) {
            note(std::unexpected(mounted.error()));
            return false;
        }
        if (*mounted) {
            logWarn("owner change leaves a mounted file system as it is", {{"path", path}});
        }
        return !*mounted;
    }

  private:
    void entryBelow(int parent, const std::string& path, const char* name, int depth) {
        // The whole path string must match. Returning before the open also leaves out everything
        // below, since the descent starts further down.
        if (std::ranges::find(leaveOut_, path) != leaveOut_.end()) return;
        UniqueFd fd(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            // An entry deleted after readdir listed it is no failure.
            if (errno != ENOENT) note(std::unexpected(sysError("open", path, errno)));
            return;
        }
        if (!onTheTreesMount(fd.get(), path)) return;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return note(std::unexpected(sysError("stat", path, errno)));
        if (S_ISLNK(st.st_mode)) {
            logWarn("owner change leaves a symbolic link as it is", {{"path", path}});
            return;
        }
        // This handle and the listing stay open during the descent, so each level holds two
        // descriptors until its subtree is done; the depth bound limits that as well.
        if (S_ISDIR(st.st_mode)) return directory(fd.get(), path, depth);
        // With uid 1000 as the new owner, a file with two names that belongs to uid 0 is left,
        // while one that already belongs to 1000 goes on and can still get the new group.
        if (st.st_nlink > 1 && st.st_uid != owner_.uid) {
            logWarn("owner change leaves a file with several names as it is", {{"path", path}});
            return;
        }
        note(chownHandle(fd.get(), path, owner_));
    }

    void note(Result<void> step) {
        if (!step && !first_) first_ = step.error();
    }

    Ownership owner_;
    const std::vector<std::string>& leaveOut_;
    std::optional<Error> first_;
};

}  // namespace

// The handle's /proc entry names the very inode that was opened.
Result<void> setModeOfHandle(int fd, const std::string& pathForErrors, mode_t mode) {
    // chmod follows this entry straight to the open inode, so /proc has to be mounted.
    std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::chmod(self.c_str(), mode) != 0) {
        return std::unexpected(sysError("chmod", pathForErrors, errno));
    }
    return {};
}

std::string trustedAncestor(const std::string& path, StickyParent sticky) {
    std::string trusted = "/";
    struct stat parent {};
    if (::lstat("/", &parent) != 0) return trusted;
    size_t start = 1;
    // Each step is judged by its parent. For /home/u/site, with / and /home owned by root at 0755
    // and /home/u by the customer, /home and /home/u pass and site stops the loop, which gives
    // /home/u.
    while (start < path.size()) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string next = path.substr(0, end);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
        bool othersWrite = (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // In /tmp at mode 1777 an entry passes only if root owns it and the caller accepts sticky
        // parents; otherwise the answer stays /tmp.
        bool stickyForRoot =
            sticky == StickyParent::trusted && (parent.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
        if (parent.st_uid != 0 || (othersWrite && !stickyForRoot)) break;
        trusted = std::move(next);
        parent = st;
        start = end + 1;
    }
    return trusted;
}

Result<void> setOwnerModeBeneath(const std::string& anchor, const std::string& path,
                                 std::optional<Ownership> owner, std::optional<mode_t> mode) {
    auto fd = openEntry(anchor, path);
    if (!fd) return std::unexpected(fd.error());
    // The owner goes first because a chown can clear the set-user-id and set-group-id bits of a
    // file; a mode set before it could lose them.
    if (owner) {
        if (auto ok = chownHandle(fd->get(), path, *owner); !ok) return ok;
    }
    if (mode) return setModeOfHandle(fd->get(), path, *mode);
    return {};
}

Result<void> chownTreeBeneath(const std::string& anchor, const std::string& path, Ownership owner,
                              const std::vector<std::string>& leaveOut) {
    auto fd = openEntry(anchor, path);
    if (!fd) return std::unexpected(fd.error());
    TreeWalk walk(owner, leaveOut);
    // The anchor is the tree's own, wherever it is mounted.
    if (path != anchor && !walk.onTheTreesMount(fd->get(), path)) return walk.result();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(sysError("stat", path, errno));
    if (!S_ISDIR(st.st_mode)) return chownHandle(fd->get(), path, owner);
    walk.directory(fd->get(), path);
    return walk.result();
}

}  // namespace tamrel::fs
