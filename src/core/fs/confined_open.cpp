/*
 * Opens a path below a root directory while refusing ".." and symbolic links on the way. Both
 * entry points first check the text of the path and open the root as a starting descriptor.
 * openBeneath then leaves the resolving to a single openat2 call and, where that is refused, hands
 * over to openBeneathByWalk, which goes down one component at a time.
 */
#include "core/fs/confined_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

namespace {

// The components of `relative` without empty and "." pieces, or nothing when it is absolute or
// climbs with "..".
std::optional<std::vector<std::string>> components(std::string_view relative) {
    if (relative.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos) slash = relative.size();
        std::string_view part = relative.substr(start, slash - start);
        // Refused even where the path would stay inside, as in "a/../b". By contrast "a//./b"
        // gives {a, b}, and "" or "." gives an empty list, which stands for the root itself.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }
    return parts;
}

std::string fullPath(const std::string& root, std::string_view relative) {
    return fmt::format("{}/{}", root, relative);
}

Error openError(const std::string& root, std::string_view relative, int err) {
    // ELOOP: a link on the way (or O_NOFOLLOW on the last piece); EXDEV: openat2 saw an escape.
    if (err == ELOOP || err == EXDEV) {
        return Error(fmt::format("open {}: path leaves {} or passes a symbolic link",
                                 fullPath(root, relative), root),
                     ErrorCode::invalidInput);
    }
    return sysError("open", fullPath(root, relative), err);
}

Result<UniqueFd> openRoot(const std::string& root) {
    // O_PATH gives a descriptor that serves as a base for the *at calls but cannot be read.
    // Without O_NOFOLLOW, root may itself be a link.
    UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(sysError("open", root, errno));
    return fd;
}

Result<std::vector<std::string>> checkedComponents(const std::string& root,
                                                   std::string_view relative) {
    auto parts = components(relative);
    if (!parts) {
        return std::unexpected(
            Error(fmt::format("open {}: path must stay below {}", fullPath(root, relative), root),
                  ErrorCode::invalidInput));
    }
    return std::move(*parts);
}

}  // namespace

Result<UniqueFd> openBeneathByWalk(const std::string& root, std::string_view relative, int flags,
                                   mode_t mode) {
    auto parts = checkedComponents(root, relative);
    if (!parts) return std::unexpected(parts.error());
    auto dir = openRoot(root);
    if (!dir) return dir;
    if (parts->empty()) {
        // The root is opened anew through ".", since the O_PATH descriptor does not carry the
        // caller's flags.
        UniqueFd fd(::openat(dir->get(), ".", flags | O_CLOEXEC, mode));
        if (!fd) return std::unexpected(openError(root, relative, errno));
        return fd;
    }
    // Stops before the last component: for "a/b/c" this opens a, then b, and c is left to the
    // final open with the caller's flags. Each step starts from the descriptor just opened, so
    // renaming a directory already passed does not redirect the walk.
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
        UniqueFd next(::openat(dir->get(), (*parts)[i].c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A link to a directory fails with ENOTDIR under O_NOFOLLOW|O_DIRECTORY; report it as a
        // link when that is what stands there.
        if (!next) {
            // Saved first, because fstatat may overwrite errno.
            int err = errno;
            struct stat st {};
            if (err == ENOTDIR &&
                ::fstatat(dir->get(), (*parts)[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                err = ELOOP;
            }
            return std::unexpected(openError(root, relative, err));
        }
        *dir = std::move(next);
    }
    UniqueFd fd(::openat(dir->get(), parts->back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(openError(root, relative, errno));
    return fd;
}

Result<UniqueFd> openBeneath(const std::string& root, std::string_view relative, int flags,
                             mode_t mode) {
    // Only the check is used here; the kernel gets the original text. RESOLVE_BENEATH alone would
    // accept "a/../b", so this keeps both routes to the same set of paths.
    auto parts = checkedComponents(root, relative);
    if (!parts) return std::unexpected(parts.error());
    auto dir = openRoot(root);
    if (!dir) return dir;
    open_how how{};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a nonzero mode when nothing is created. O_TMPFILE contains the
    // O_DIRECTORY bit, so it is compared whole; otherwise a plain directory open would count as
    // creating.
    bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // An empty path would fail with ENOENT, so the root is named as ".".
    std::string rel = relative.empty() ? std::string(".") : std::string(relative);
    int fd = static_cast<int>(::syscall(SYS_openat2, dir->get(), rel.c_str(), &how, sizeof how));
    // EPERM can also come from the open itself; the walk then tries again and reports its own
    // error.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        // Kernels before 5.6, or a seccomp filter that refuses the call.
        return openBeneathByWalk(root, relative, flags, mode);
    }
    if (fd < 0) return std::unexpected(openError(root, relative, errno));
    return UniqueFd(fd);
}

}  // namespace tamrel::fs
