/*
 * Makes or opens directories below a base handle and puts files into them by replacement.
 * walkDirsAt goes down one name at a time, each opened relative to the handle before it, and
 * serves both makeDirsAt and openDirAt. writeFileAt fills a temporary file in the target
 * directory, then renames it over the target, so a reader of that name finds the old content or
 * the complete new one.
 */
#include "core/fs/write_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::fs {

namespace {

Error notADirectoryBeneath(const std::string& path, const std::string& base) {
    return Error(fmt::format("open {}: path leaves {} or passes a symbolic link", path, base),
                 ErrorCode::invalidInput);
}

// Applied only to directories the walk makes itself; those already there keep their owner and
// mode.
struct NewDirs {
    mode_t mode;
    std::optional<Ownership> owner;
};

// The walk of makeDirsAt and openDirAt; `create` unset makes nothing.
Result<UniqueFd> walkDirsAt(int baseFd, std::string_view relative,
                            const std::optional<NewDirs>& create,
                            const std::string& pathForErrors) {
    // A handle of the walk's own, so `baseFd` stays with the caller. An empty `relative` returns
    // this one, the base itself.
    UniqueFd dir(::openat(baseFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(sysError("open", pathForErrors, errno));
    std::string path = pathForErrors;
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos) slash = relative.size();
        const std::string part(relative.substr(start, slash - start));
        start = slash + 1;
        // Empty and "." parts are skipped, so "a//b/." walks a, then b, and a leading "/" still
        // starts at the base.
        if (part.empty() || part == ".") continue;
        // Refused even where it would stay inside, as in "a/../b". Directories made before it
        // remain.
        if (part == "..") return std::unexpected(notADirectoryBeneath(path + "/..", pathForErrors));
        path += "/" + part;
        bool made = create && ::mkdirat(dir.get(), part.c_str(), 0700) == 0;
        // EEXIST is no failure yet: the name may be a directory, a file or a link, which the open
        // below sorts out.
        if (create && !made && errno != EEXIST) {
            return std::unexpected(sysError("mkdir", path, errno));
        }
        UniqueFd next(
            ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // With these open flags a link or a plain file ends here, and both get the same
            // message.
            if (errno == ENOTDIR || errno == ELOOP) {
                return std::unexpected(notADirectoryBeneath(path, pathForErrors));
            }
            return std::unexpected(sysError("open", path, errno));
        }
        if (made) {
            // Made 0700 first, so no one else gets in before owner and mode are final.
            if (create->owner && ::fchownat(next.get(), "", create->owner->uid, create->owner->gid,
                                            AT_EMPTY_PATH) != 0) {
                return std::unexpected(sysError("chown", path, errno));
            }
            // The handle is O_PATH, on which plain fchmod fails with EBADF.
            if (auto moded = setModeOfHandle(next.get(), path, create->mode); !moded) {
                return std::unexpected(moded.error());
            }
        }
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

Result<UniqueFd> makeDirsAt(int baseFd, std::string_view relative, mode_t mode,
                            std::optional<Ownership> newOwner, const std::string& pathForErrors) {
    return walkDirsAt(baseFd, relative, NewDirs{.mode = mode, .owner = newOwner}, pathForErrors);
}

Result<UniqueFd> openDirAt(int baseFd, std::string_view relative,
                           const std::string& pathForErrors) {
    return walkDirsAt(baseFd, relative, std::nullopt, pathForErrors);
}

Result<void> writeFileAt(int dirFd, std::string_view name, std::string_view content,
                         const WriteAtOptions& options, const std::string& dirPath) {
    return writeFileAt(
        dirFd, name, [&](int fd, const std::string& path) { return writeAll(fd, content, path); },
        options, dirPath);
}

Result<void> writeFileAt(int dirFd, std::string_view name,
                         const std::function<Result<void>(int fd, const std::string& path)>& fill,
                         const WriteAtOptions& options, const std::string& dirPath) {
    const std::string target(name);
    const std::string path = dirPath + "/" + target;
    // A "/" in the name would lead the calls below away from `dirFd`.
    if (target.empty() || target == "." || target == ".." ||
        target.find('/') != std::string::npos) {
        return failf("write {}: not a plain file name", path);
    }
    // The temporary file sits beside its target because a rename is atomic only within one file
    // system. For "a.conf" the name starts with ".a.conf.tamrel-new-".
    const std::string temp = "." + target + ".tamrel-new-" + text::randomHex(6);
    UniqueFd fd(
        ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(sysError("create", path, errno));
    // Callers build the error before this runs, so the unlink cannot overwrite the errno they
    // report.
    auto fail = [&](Error why) -> Result<void> {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return std::unexpected(std::move(why));
    };
    // Owner before mode, because changing the owner can clear the set-user-ID and set-group-ID
    // bits of an executable file.
    if (options.owner && ::fchown(fd.get(), options.owner->uid, options.owner->gid) != 0) {
        return fail(sysError("chown", path, errno));
    }
    // Set explicitly, since the umask limits the mode given to openat. The open descriptor stays
    // writable even if this mode is read-only.
    if (::fchmod(fd.get(), options.mode) != 0) return fail(sysError("chmod", path, errno));
    // `fill` must leave the descriptor open for the sync that follows. It gets the final path, so
    // its errors name the target and not the temporary file.
    if (auto written = fill(fd.get(), path); !written) return fail(written.error());
    // Synced before the rename, so that after a crash the target's name does not lead to content
    // that never reached the disk.
    if (::fsync(fd.get()) != 0) return fail(sysError("sync", path, errno));
    // Replaces an existing file, or a link itself rather than what it points to; a directory of
    // that name makes it fail.
    if (::renameat(dirFd, temp.c_str(), dirFd, target.c_str()) != 0) {
        return fail(sysError("rename", path, errno));
    }
    return {};
}

}  // namespace tamrel::fs
