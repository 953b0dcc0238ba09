/*
 * Removes an entry depth first, working from directory handles instead of whole paths.
 * removeTreeBeneath splits the path and opens the parent confined to the anchor, removeEntryAt
 * runs a TreeRemoval on the name in that parent, and the recursion there empties each directory
 * before removing it. A failure on one entry does not keep its siblings from being tried; the
 * first one is kept and returned at the end.
 */
#include "core/fs/remove_beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/fs/mount_root.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::fs {

namespace {

class TreeRemoval {
  public:
    void entry(int dirFd, const std::string& name, const std::string& path, int depth = 0) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
        // Unlinking a directory gives EISDIR on Linux and EPERM by POSIX, so only these two go on
        // to the directory steps.
        if (errno != EISDIR && errno != EPERM) return note(path, errno);
        // O_NOFOLLOW|O_DIRECTORY fails on a link put there since the unlink was tried. An O_PATH
        // handle asks nothing of the file system it lands on, which is judged before anything is
        // read from it.
        UniqueFd handle(
            ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!handle) return note(path, errno);
        auto mounted = isMountRoot(handle.get(), path);
        if (!mounted) return note(mounted.error());
        if (*mounted) return note(path, EXDEV);
        // Directories at depth 0 to 255 are read; one at depth 256 is reported and stays. Each
        // level keeps its handle and its listing open while its children are removed, so depth
        // costs descriptors.
        if (depth >= deepestTreeWalk) {
            return note(
                Error(fmt::format("remove {}: deeper than {} levels", path, deepestTreeWalk)));
        }
        // An O_PATH handle cannot be listed. Opening "." through it reaches the directory just
        // checked, whatever its name leads to by now.
        int fd = ::openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return note(path, errno);
        if (DIR* dir = ::fdopendir(fd)) {
            while (dirent* child = ::readdir(dir)) {
                std::string childName = child->d_name;
                if (childName == "." || childName == "..") continue;
                entry(::dirfd(dir), childName, path + "/" + childName, depth + 1);
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
        // Tried even when the listing failed to start, since an empty directory can still go. If a
        // child stayed, this fails too, but note() keeps the child's earlier error, which names
        // the cause.
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note(path, errno);
        }
    }

    Result<void> result() const {
        if (first_) return std::unexpected(*first_);
        return {};
    }

  private:
    void note(const std::string& path, int err) { note(sysError("remove", path, err)); }
    void note(Error error) {
        if (!first_) first_ = std::move(error);
    }

    std::optional<Error> first_;
};

}  // namespace

Result<void> removeEntryAt(int dirFd, const std::string& name, const std::string& pathForErrors) {
    TreeRemoval removal;
    removal.entry(dirFd, name, pathForErrors);
    return removal.result();
}

Result<void> removeTreeBeneath(const std::string& anchor, const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size() || path == anchor) {
        return std::unexpected(Error(fmt::format("remove {}: not an entry below {}", path, anchor),
                                     ErrorCode::invalidInput));
    }
    // "/srv/a/b" gives the parent "/srv/a" and the name "b"; "/b" gives the parent "/".
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    auto dir = openPathBeneath(anchor, parent, O_RDONLY | O_DIRECTORY);
    if (!dir) {
        if (errorIs(dir.error(), ErrorCode::notFound)) return {};
        return std::unexpected(dir.error());
    }
    return removeEntryAt(dir->get(), path.substr(slash + 1), path);
}

}  // namespace tamrel::fs
