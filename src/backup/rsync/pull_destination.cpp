/*
 * Examines where a pull will write, and creates what is missing there. The inspection changes
 * nothing on disk: it walks down from "/" holding a handle on the current directory, opens each
 * name relative to that handle, and gathers who controls the way. Its result is then the input for
 * making the directories.
 */
#include "backup/rsync/pull_destination.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_beneath.hpp"

namespace tamrel::backup {

namespace {

// The homes of the customers; code without the configuration works on the default WEB_ROOT.

bool onlyRootChanges(const struct stat& st) {
    // Mode 0755 passes; 0775 fails, since 0775 & 022 leaves 020, the group's write bit.
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

}  // namespace

Result<PullDestination> inspectPullDestination(const std::string& dest) {
    PullDestination out;
    out.path = fs::cleanPath(dest);
    fs::UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(fs::sysError("open", "/", errno));
    bool rootOnly = true;
    std::string walked;
    std::string_view rest = std::string_view(out.path).substr(1);
    // Take /srv/a/b with /srv root's at 0755, /srv/a owned by uid 1000 and b missing. stageParent
    // goes from "/" to "/srv" and stays there, treeOwner becomes 1000, and the walk ends at b with
    // rootOnly false. For "/" itself the loop never runs.
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // What was walked so far lies above the destination.
        if (rootOnly) out.stageParent = walked.empty() ? "/" : walked;
        walked += "/" + part;
        // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY turns that into
        // ENOTDIR.
        fs::UniqueFd next(
            ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT) break;  // the rest is made by root or the tree's owner
        if (!next) {
            if (errno == ELOOP || errno == ENOTDIR) {
                return fail(fmt::format("dest_path {}: {} is a symbolic link or not a directory",
                                        out.path, walked),
                            ErrorCode::invalidInput);
            }
            return std::unexpected(fs::sysError("open", walked, errno));
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) {
            return std::unexpected(fs::sysError("stat", walked, errno));
        }
        // Once false it stays false: a root-owned directory below a customer's can still be
        // swapped from above.
        rootOnly = rootOnly && onlyRootChanges(st);
        // Overwritten at each step, so the deepest existing directory decides, and a root-owned
        // one clears an earlier owner.
        out.treeOwner = st.st_uid == 0 ? std::nullopt : std::optional<uid_t>(st.st_uid);
        dir = std::move(next);
    }
    // The added slash keeps a sibling whose name merely begins with the homes' path from counting
    // as inside it.
    const bool inHomes = out.path == customer::fixedCustomersRoot ||
                         out.path.starts_with(std::string(customer::fixedCustomersRoot) + "/");
    out.rootOnly = rootOnly && !inHomes;
    return out;
}

// Reads only the path; treeOwner is not applied here, so the caller has to pass the owner it
// wants.
Result<void> makePullDestination(const PullDestination& destination,
                                 std::optional<fs::Ownership> owner) {
    fs::UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(fs::sysError("open", "/", errno));
    auto made =
        fs::makeDirsAt(root.get(), std::string_view(destination.path).substr(1), 0755, owner, "");
    if (!made) return std::unexpected(made.error());
    return {};
}

}  // namespace tamrel::backup
