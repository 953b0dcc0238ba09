/*
 * Walks a tree by handles and shows each entry to a visitor, parents before children. walkTree
 * examines the start and takes its device as the reference; in Walk, directory() visits and lists
 * while below() examines each listed name and calls directory() again for a subdirectory. What was
 * examined by name is checked again once opened, because the tree may change in between. The
 * references and descriptors in a WalkEntry last only for the visitor's call.
 */
#include "core/fs/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

namespace {

// Asks only what the kernel holds: a FUSE file system answers from its cache, never its server.
constexpr int examineFlags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT;

// `name` "" with AT_EMPTY_PATH in `flags` examines `dir` itself.
bool examine(int dir, const char* name, int flags, struct statx& stx) {
    return ::statx(dir, name, examineFlags | flags, STATX_BASIC_STATS, &stx) == 0;
}

// The attribute bit means something only when the mask says it is supported; without that this
// answers false, and below() still has its device comparison.
bool mountRoot(const struct statx& stx) {
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Gives visitors the familiar struct stat; fields not set here stay zero.
struct stat statOf(const struct statx& stx) {
    struct stat st {};
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = stx.stx_ino;
    st.st_mode = stx.stx_mode;
    st.st_nlink = stx.stx_nlink;
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    st.st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_blksize = static_cast<blksize_t>(stx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(stx.stx_blocks);
    st.st_atim = {stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec};
    st.st_mtim = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
    st.st_ctim = {stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec};
    return st;
}

// Whether the handle `fd` is on the entry `st` describes, and that entry is no mount: unset when
// it is a mount (mounted there since it was examined), false when the name now holds another.
std::optional<bool> stillTheEntry(int fd, const struct stat& st) {
    // Inode numbers are unique only within a device, so both are compared. A handle that cannot be
    // examined counts as another entry.
    struct statx now {};
    if (!examine(fd, "", AT_EMPTY_PATH, now)) return false;
    if (mountRoot(now)) return std::nullopt;
    return makedev(now.stx_dev_major, now.stx_dev_minor) == st.st_dev && now.stx_ino == st.st_ino;
}

class Walk {
  public:
    Walk(const WalkVisitor& visit, dev_t device, size_t startLength, int deepest)
        : visit_(visit), device_(device), startLength_(startLength), deepest_(deepest) {}

    // Visits a directory (`fd` an O_PATH handle on it) and, when the visitor asks for it and the
    // bound allows it, what is in it.
    void directory(const WalkEntry& entry) {
        if (visit_(entry) == WalkOn::skipBelow) return;
        // With `deepest` 1 the start is listed, and a directory in it is visited, counted here and
        // not listed. One the visitor skips is not counted.
        if (entry.depth >= deepest_) {
            ++report.deeperLeftOut;
            return;
        }
        // Reading needs a real descriptor; "." of the handle is the same directory, whatever
        // was mounted on its name since.
        int listFd = ::openat(entry.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A directory that cannot be listed has been visited already; its content is passed over
        // without being counted.
        if (listFd < 0) return;
        DIR* dir = ::fdopendir(listFd);
        if (dir == nullptr) {
            ::close(listFd);
            return;
        }
        while (const dirent* item = ::readdir(dir)) {
            std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            // `d_name` holds only until the next readdir, which is long enough: below() finishes
            // the whole subtree before it returns.
            below(::dirfd(dir), item->d_name, entry.path + "/" + item->d_name, entry.depth + 1);
        }
        ::closedir(dir);
    }

    WalkReport report;

  private:
    void below(int parent, const char* name, const std::string& path, int depth) {
        struct statx stx {};
        if (!examine(parent, name, 0, stx)) return;
        const struct stat st = statOf(stx);
        // The device comparison also catches a mounted directory when the mount attribute is not
        // supported. It is limited to directories, the only entries the walk goes into.
        if (mountRoot(stx) || (S_ISDIR(st.st_mode) && st.st_dev != device_)) {
            ++report.mountsLeftOut;
            return;
        }
        // The + 1 skips the "/" after the start: for the start "/srv/u" (6 characters),
        // "/srv/u/a/b" gives "a/b".
        WalkEntry entry{.st = st,
                        .path = path,
                        .relative = std::string_view(path).substr(startLength_ + 1),
                        .depth = depth,
                        .parent = parent,
                        .name = name,
                        .fd = -1};
        if (!S_ISDIR(st.st_mode)) {
            // The answer is ignored, as there is nothing below to skip.
            visit_(entry);
            return;
        }
        UniqueFd fd(::openat(parent, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return;
        std::optional<bool> same = stillTheEntry(fd.get(), st);
        // Unset means a mount appeared after the examination and is counted as one; false means
        // another entry took the name, which is dropped uncounted. Neither is visited.
        if (!same) ++report.mountsLeftOut;
        if (!same.value_or(false)) return;
        entry.fd = fd.get();
        directory(entry);
    }

    const WalkVisitor& visit_;
    dev_t device_;
    size_t startLength_;
    int deepest_;
};

}  // namespace

Result<UniqueFd> WalkEntry::handle() const {
    // The copy belongs to the caller and outlives the walk's own handle. Without `fd` the entry is
    // opened by name, which works only during the visit and needs the check below, as the name may
    // hold something else by now.
    UniqueFd opened(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0)
                            : ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return std::unexpected(sysError("open", path, errno));
    if (fd < 0 && !stillTheEntry(opened.get(), st).value_or(false)) {
        return std::unexpected(Error(path + " changed while it was walked"));
    }
    return opened;
}

WalkReport walkTree(int startFd, const std::string& startPath, const WalkVisitor& visit,
                    int deepest) {
    struct statx stx {};
    // A start that cannot be examined gives an empty report and no visit, the same as a walk that
    // left nothing out.
    if (!examine(startFd, "", AT_EMPTY_PATH, stx)) return {};
    if (mountRoot(stx)) return {.mountsLeftOut = 1};
    const struct stat st = statOf(stx);
    Walk walk(visit, st.st_dev, startPath.size(), deepest);
    WalkEntry start{.st = st,
                    .path = startPath,
                    .relative = {},
                    .depth = 0,
                    .parent = -1,
                    .name = nullptr,
                    .fd = startFd};
    if (S_ISDIR(st.st_mode)) {
        walk.directory(start);
    } else {
        visit(start);
    }
    return walk.report;
}

Result<WalkReport> walkTree(const std::string& startPath, const WalkVisitor& visit, int deepest) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so a link as the start is
    // visited as a link.
    UniqueFd fd(::open(startPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", startPath, errno));
    return walkTree(fd.get(), startPath, visit, deepest);
}

}  // namespace tamrel::fs
