/*
 * Walks a repository directory depth first and stops at the first entry that is neither a regular
 * file nor a directory. checkRepositoryTree opens the top and checkLevel calls itself for each
 * subdirectory, opening it relative to its parent's descriptor; the path strings below the top
 * serve the messages.
 */
#include "backup/repo_tree_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::backup {

namespace {

// restic's own layout is four levels deep (data/ab/<pack>); anything much deeper is not a
// repository restic wrote.
constexpr int deepestRepositoryLevel = 16;

Result<void> refuseEntry(const std::string& dir, const std::string& entry) {
    return std::unexpected(
        Error(repositoryEntryRefusal(dir, entry).text() + ": refused before restic runs",
              ErrorCode::invalidInput));
}

Result<void> checkLevel(int fd, const std::string& dir, const std::string& path, int level) {
    // The top is level 0, so a directory 16 levels down is still read and one at 17 is refused.
    // Each level stays open while deeper ones are walked, so this also bounds the open
    // descriptors.
    if (level > deepestRepositoryLevel) return refuseEntry(dir, path);
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return std::unexpected(fs::sysError("open", path, errno));
    }
    Result<void> outcome;
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // Following these two would lead the walk back into itself or out of the repository.
        if (name == "." || name == "..") continue;
        std::string child = path + "/" + name;
        struct stat st {};
        // Examines the entry itself, so a link shows up as a link and is refused below, whatever
        // it points to.
        if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            outcome = std::unexpected(fs::sysError("stat", child, errno));
            break;
        }
        if (S_ISREG(st.st_mode)) continue;
        if (!S_ISDIR(st.st_mode)) {
            outcome = refuseEntry(dir, child);
            break;
        }
        // If the entry became a link since the check above, O_NOFOLLOW makes this open fail
        // instead of following it.
        int sub = ::openat(::dirfd(listing), name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            outcome = std::unexpected(fs::sysError("open", child, errno));
            break;
        }
        outcome = checkLevel(sub, dir, child, level + 1);
        if (!outcome) break;
    }
    ::closedir(listing);
    return outcome;
}

}  // namespace

Error repositoryEntryRefusal(const std::string& dir, const std::string& entry) {
    return Error(
        "repository " + dir + " holds " + entry + ", which is not a regular file or directory",
        ErrorCode::invalidInput);
}

Result<void> checkRepositoryTree(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        // Both errors mean that the top itself is a link or not a directory, so it is named as the
        // offending entry.
        if (errno == ELOOP || errno == ENOTDIR) return refuseEntry(dir, dir);
        return std::unexpected(fs::sysError("open", dir, errno));
    }
    return checkLevel(fd, dir, dir, 0);
}

}  // namespace tamrel::backup
