/*
 * Keeps compressed database dumps in a directory of the customer's home that only root may use.
 * openSnapshotDir yields the checked directory handle, writeGzipSnapshot fills one file below it,
 * and pruneSnapshots removes older ones. Work goes through directory handles and not through full
 * paths, which serve for error texts only, so renaming a parent directory cannot redirect it.
 */
#include "wordpress/updates/wp_snapshots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/fs/gzip_stream.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::wordpress {

size_t pruneSnapshots(int dirFd, std::string_view prefix, size_t keep) {
    // closedir also closes the descriptor it was given, so the stream gets a duplicate and `dirFd`
    // stays usable for the calls below and for the caller.
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        // A link is examined as itself and may be pruned; unlinkat then removes the link and not
        // its target.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // Also guards the unsigned subtraction below, which would wrap if `keep` were larger than the
    // count.
    if (names.size() <= keep) return 0;
    std::ranges::sort(names);
    size_t removed = 0;
    // Four sorted names with `keep` 1 lose indexes 0 to 2, and the greatest stays.
    for (size_t i = 0; i < names.size() - keep; ++i) {
        if (::unlinkat(dirFd, names[i].c_str(), 0) == 0) ++removed;
    }
    return removed;
}

size_t pruneSnapshotsIn(int homeFd, const char* name, std::string_view prefix, size_t keep) {
    fs::UniqueFd dir(::openat(homeFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return 0;
    return pruneSnapshots(dir.get(), prefix, keep);
}

Result<fs::UniqueFd> openSnapshotDir(int homeFd, const std::string& homePath, const char* name) {
    const std::string path = homePath + "/" + name;
    // An existing entry is accepted for now; the checks below decide whether it can be used.
    if (::mkdirat(homeFd, name, 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", path, errno));
    }
    fs::UniqueFd dir(::openat(homeFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(fs::sysError("open", path, errno));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    // Checked on the open handle, so the directory judged is the one returned. Mode 0700 passes,
    // while 0750 leaves 0050 under the mask and is refused.
    if (st.st_uid != 0 || (st.st_mode & 0077) != 0) {
        return failf("{} is not root's own directory (owner {}, mode {:o})", path, st.st_uid,
                     st.st_mode & 07777);
    }
    return dir;
}

Result<void> writeGzipSnapshot(
    int dirFd, const std::string& dirPath, const std::string& name,
    const std::function<Result<void>(const std::function<bool(std::string_view)>&)>& produce) {
    const std::string temp = ".tmp-" + text::randomHex(8);
    const std::string tempPath = dirPath + "/" + temp;
    fs::UniqueFd fd(
        ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(fs::sysError("create", tempPath, errno));

    std::optional<Error> writeError;
    // This callback returns nothing, so a failed write is kept in `writeError`, and later bytes
    // are dropped.
    fs::GzipWriter gzip([&](std::string_view bytes) {
        if (writeError) return;
        if (auto written = fs::writeAll(fd.get(), bytes, tempPath); !written) {
            writeError = written.error();
        }
    });
    Result<void> produced = produce([&](std::string_view piece) {
        if (auto ok = gzip.write(piece); !ok) writeError = ok.error();
        // False tells the producer that its output can no longer be stored.
        return !writeError;
    });
    if (produced && !writeError) {
        // finish still sends the last compressed bytes through the callback, so `writeError` has
        // to be tested again afterwards.
        if (auto finished = gzip.finish(); !finished) writeError = finished.error();
    }
    // Synced before the rename, so that a crash does not leave the final name on data that never
    // reached the disk.
    if (produced && !writeError && ::fsync(fd.get()) != 0) {
        writeError = fs::sysError("sync", tempPath, errno);
    }
    // The rename is the last operand and runs only if nothing failed before it.
    if (!produced || writeError || ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        // The error is built before unlinkat, which may overwrite errno.
        Error why = !produced    ? produced.error()
                    : writeError ? *writeError
                                 : fs::sysError("rename", tempPath, errno);
        ::unlinkat(dirFd, temp.c_str(), 0);
        return std::unexpected(std::move(why));
    }
    return {};
}

}  // namespace tamrel::wordpress
