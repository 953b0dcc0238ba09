#include "wordpress/cache/wp_dir_stats.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/mount_root.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_beneath.hpp"

namespace tamrel::wordpress {

namespace {

// Page caches nest a directory per URL segment; far deeper trees are no cache's, and each level
// holds a descriptor while the walk is below it.
constexpr int maxCacheTreeDepth = 64;

// The directory held by `handle` (O_PATH), opened for reading unless something is mounted there:
// only then is the file system under it asked anything.
int openUnmounted(int handle, const std::string& name) {
    if (auto mounted = fs::isMountRoot(handle, name); !mounted || *mounted) return -1;
    return ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void addDirectory(int fd, int depth, DirFileStats& stats) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISDIR(st.st_mode)) {
                ++stats.files;
                stats.bytes += st.st_size;
                continue;
            }
        }
        // A directory, or an entry of unknown type, held as itself before anything is asked.
        fs::UniqueFd held(::openat(::dirfd(dir), entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!held || ::fstat(held.get(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            ++stats.files;
            stats.bytes += st.st_size;
            continue;
        }
        if (depth >= maxCacheTreeDepth) continue;
        if (int child = openUnmounted(held.get(), std::string(name)); child >= 0) {
            addDirectory(child, depth + 1, stats);
        }
    }
    ::closedir(dir);
}

}  // namespace

DirFileStats dirFileStats(int baseFd, std::string_view relative) {
    DirFileStats stats;
    auto start = fs::openDirAt(baseFd, relative, std::string(relative));
    if (!start) return stats;
    if (int fd = openUnmounted(start->get(), std::string(relative)); fd >= 0) {
        addDirectory(fd, 1, stats);
    }
    return stats;
}

}  // namespace tamrel::wordpress
