#include "backup/restore/staged_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/fs/mount_root.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup {

namespace {

using fs::UniqueFd;

// The names in the directory open at `dirFd`, read before any is moved out of it.
std::vector<std::string> stagedNames(int dirFd) {
    std::vector<std::string> names;
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

class StagedTreePlacement {
  public:
    void mergeDir(int srcFd, int dstFd, const std::string& path) {
        for (const std::string& name : stagedNames(srcFd)) {
            std::string entryPath = path == "/" ? "/" + name : path + "/" + name;
            struct stat st {};
            if (::fstatat(srcFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                note(entryPath, errno);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                placeDir(srcFd, dstFd, name, st, entryPath);
            } else {
                placeOther(srcFd, dstFd, name, entryPath);
            }
        }
    }

    Result<void> result() const {
        if (first_) return std::unexpected(*first_);
        return {};
    }

  private:
    // A directory of the snapshot: merged into a real directory at its name, else moved there.
    void placeDir(int srcFd, int dstFd, const std::string& name, const struct stat& st,
                  const std::string& path) {
        // A customer may change the name between the steps: each attempt looks again.
        for (int attempt = 0; attempt < 4; ++attempt) {
            UniqueFd dst(
                ::openat(dstFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (dst) return mergeInto(srcFd, dst.get(), name, st, path);
            if (errno == ELOOP || errno == ENOTDIR) {
                // A link or a non-directory where the snapshot has a directory: removed itself,
                // never entered.
                if (auto removed = fs::removeEntryAt(dstFd, name, path); !removed) {
                    return note(removed.error());
                }
                continue;
            }
            if (errno != ENOENT) return note(path, errno);
            if (::renameat2(srcFd, name.c_str(), dstFd, name.c_str(), RENAME_NOREPLACE) == 0) {
                return;
            }
            if (errno != EEXIST) return note(path, errno);
        }
        note(path, EAGAIN);
    }

    void mergeInto(int srcFd, int dst, const std::string& name, const struct stat& st,
                   const std::string& path) {
        auto mounted = fs::isMountRoot(dst, path);
        if (!mounted) return note(mounted.error());
        if (*mounted) {
            logWarn("restore: a mount point is not restored into", {{"path", path}});
            return note(path, EXDEV);
        }
        UniqueFd src(
            ::openat(srcFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!src) return note(path, errno);
        mergeDir(src.get(), dst, path);
        // The snapshot's owner, mode and times, set through the handle that was merged into.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchown(dst, st.st_uid, st.st_gid) != 0 || ::fchmod(dst, st.st_mode & 07777) != 0 ||
            ::futimens(dst, times) != 0) {
            note(path, errno);
        }
    }

    // A file, link or other non-directory of the snapshot: renamed over its name, which replaces
    // a file or a link there without following it.
    void placeOther(int srcFd, int dstFd, const std::string& name, const std::string& path) {
        if (::renameat(srcFd, name.c_str(), dstFd, name.c_str()) == 0) return;
        int err = errno;
        if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) {
            // A directory stands there; it is the customer's and stays.
            logWarn("restore: a directory stands where the snapshot has a file", {{"path", path}});
        }
        note(path, err);
    }

    void note(const std::string& path, int err) { note(fs::sysError("restore", path, err)); }
    void note(Error error) {
        if (!first_) first_ = std::move(error);
    }

    std::optional<Error> first_;
};

}  // namespace

Result<RestoreStage> RestoreStage::create(const std::string& anchor) {
    std::string root = fs::cleanPath(anchor);
    std::error_code made;
    if (!std::filesystem::is_directory(root)) {
        std::filesystem::create_directories(root, made);
        if (!made) {
            std::filesystem::permissions(root, std::filesystem::perms(0755), made);
        }
        if (made) return failf("create restore stage in {}: {}", root, made.message());
    }
    auto dir = PrivateStage::create(root, ".tamrel-restore-");
    if (!dir) return failf("create restore stage in {}: {}", root, dir.error().text());
    return RestoreStage(std::move(*dir));
}

Result<void> placeStagedTree(const std::string& stagedDir, const std::string& destDir) {
    UniqueFd src(::open(stagedDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!src) {
        // restic restored nothing there.
        if (errno == ENOENT) return {};
        return std::unexpected(fs::sysError("restore", stagedDir, errno));
    }
    UniqueFd dst(::open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst) return std::unexpected(fs::sysError("restore", destDir, errno));
    StagedTreePlacement placement;
    placement.mergeDir(src.get(), dst.get(), fs::cleanPath(destDir));
    return placement.result();
}

}  // namespace tamrel::backup
