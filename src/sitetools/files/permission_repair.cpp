/*
 * Repairs a customer's tree in two passes, first modes, then ownership. FixPermissions checks the
 * username and path, repairModes walks the tree and counts the modes it set, and
 * handTreeToCustomer then changes the owners. The modes come first because the hard link test
 * looks at the owner an entry has now, which the second pass changes. Both passes judge entries by
 * their path relative to the home, whatever directory the repair starts at.
 */
#include "sitetools/files/permission_repair.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/tree_walk.hpp"
#include "core/host/group_id.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

// Compared with paths relative to the home, so only the top-level directory matches; "site/logs"
// is treated like any other directory.
constexpr std::string_view logsDir = "logs";

struct FixPermissionsRequest {
    std::string Username;
    std::string Path;

    static constexpr auto fields() {
        using R = FixPermissionsRequest;
        return std::tuple{requiredField("username", &R::Username), field("path", &R::Path).path()};
    }
};

// The added slash keeps the match on whole names: "logs/a" is inside, "logs2" is not.
bool inLogs(std::string_view relative) {
    return relative == logsDir || relative.starts_with(std::string(logsDir) + "/");
}

// Root's snapshots before staging pushes are no part of the customer's tree.
bool inRootsSnapshots(std::string_view relative) {
    // The size test must precede the index, which would otherwise read past the end when both are
    // equally long.
    const std::string_view dir = customer::prePushSnapshotsDir;
    return relative == dir || (relative.starts_with(dir) && relative.size() > dir.size() &&
                               relative[dir.size()] == '/');
}

}  // namespace

// An empty relative path means the home. The file name is looked at only after the directory
// branch has returned, so a directory called "wp-config.php" still gets 0755.
mode_t repairedMode(const struct stat& st, const std::string& relative) {
    if (S_ISDIR(st.st_mode)) {
        if (relative.empty()) return 0710;
        return relative == logsDir ? 0750 : 0755;
    }
    return fs::baseName(relative) == "wp-config.php" ? 0640 : 0644;
}

int repairModes(const CustomerPath& start) {
    auto held = holdEntry(start);
    // An entry that cannot be held counts as nothing fixed, so the caller cannot tell it from a
    // tree without changes.
    if (!held) return 0;
    int fixed = 0;
    const uid_t customer = start.account.uid;
    fs::WalkReport walked =
        fs::walkTree(held->fd.get(), start.absolute, [&](const fs::WalkEntry& entry) {
            // The walk reports paths relative to its start, but the rules need them relative to
            // the home. With start "site" and entry "logs" this gives "site/logs" and mode 0755;
            // without the prefix it would pass for the home's own "logs" and get 0750.
            std::string relative = start.relative;
            if (!entry.relative.empty()) {
                relative += (relative.empty() ? "" : "/") + std::string(entry.relative);
            }
            if (S_ISLNK(entry.st.st_mode) || inRootsSnapshots(relative)) {
                return fs::WalkOn::skipBelow;
            }
            if (foreignHardLink(entry.st, customer)) {
                logWarn("permission fix leaves a file with several names as it is",
                        {{"path", entry.path}});
                return fs::WalkOn::skipBelow;
            }
            auto fd = entry.handle();
            if (!fd) return fs::WalkOn::skipBelow;
            // A failed change is only left out of the count; the walk still descends, so the
            // entries below get their modes.
            if (fs::setModeOfHandle(fd->get(), entry.path, repairedMode(entry.st, relative))) {
                ++fixed;
            }
            return fs::WalkOn::descend;
        });
    if (walked.mountsLeftOut > 0 || walked.deeperLeftOut > 0) {
        logWarn(
            "permission fix leaves mounted file systems and what lies deeper than its bound "
            "as they are",
            {{"path", start.absolute},
             {"mounts", walked.mountsLeftOut},
             {"deeper_directories", walked.deeperLeftOut}});
    }
    return fixed;
}

Result<void> handTreeToCustomer(const CustomerPath& start) {
    if (inLogs(start.relative) || inRootsSnapshots(start.relative)) return {};
    fs::Ownership customer{.uid = start.account.uid, .gid = start.account.gid};
    // Full paths, as chownTreeBeneath is given absolute paths here.
    std::vector<std::string> leaveOut{start.home + "/" + std::string(logsDir)};
    if (!start.relative.empty()) {
        return fs::chownTreeBeneath(start.home, start.absolute, customer, leaveOut);
    }
    // Without a www-data group on the host the home falls back to the customer's own group.
    gid_t webGroup = host::groupId("www-data").value_or(start.account.gid);
    // Touches the home alone, and nullopt leaves the mode as repairModes set it.
    auto home = fs::setOwnerModeBeneath(
        start.home, start.home, fs::Ownership{.uid = customer.uid, .gid = webGroup}, std::nullopt);
    if (!home) return home;
    fs::UniqueFd fd(::open(start.home.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", start.home, errno));
    // The home's own entries, each a tree of its own; what is mounted there is passed over.
    std::optional<Error> first;
    fs::walkTree(fd.get(), start.home, [&](const fs::WalkEntry& entry) {
        // Depth 0 is the home, already handled above; descending from it reaches its direct
        // entries. Each of those ends in skipBelow, so this walk stays one level deep and
        // chownTreeBeneath does the rest.
        if (entry.depth == 0) return fs::WalkOn::descend;
        if (entry.relative != logsDir && !inRootsSnapshots(entry.relative) &&
            !S_ISLNK(entry.st.st_mode)) {
            auto changed = fs::chownTreeBeneath(start.home, entry.path, customer, leaveOut);
            // Only the first error is kept and the loop goes on, so one failing entry does not
            // stop the others from being handed over.
            if (!changed && !first) first = changed.error();
        }
        return fs::WalkOn::skipBelow;
    });
    if (first) return std::unexpected(*first);
    return {};
}

void FileManagerHandler::FixPermissions(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<FixPermissionsRequest>("");
    if (!request) return;
    // Checked before the name is used to resolve a path, so a malformed name answers 400 rather
    // than 403.
    if (!patterns::matches(patterns::customerUsernamePattern(), request->Username)) {
        return ctx.envelope(400, nullptr, "invalid username", "");
    }
    auto start = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!start) {
        // A path that climbs out, or a user the agent does not manage (root, www-data …).
        bool pathFault = start.error().text() == outsideCustomerDirectory;
        return ctx.envelope(
            403, nullptr, pathFault ? "path outside allowed directory" : start.error().text(), "");
    }
    // Asked here because repairModes returns 0 for any failed hold, which would turn a path
    // leaving the home into a 200. Other failures, such as a missing entry, pass on and report 0
    // fixed.
    if (auto held = holdEntry(*start); !held && leavesHome(held.error())) {
        return ctx.envelope(403, nullptr, "path outside allowed directory", "");
    }
    int fixed = repairModes(*start);
    // The modes are already changed at this point, so an ownership failure is logged and the
    // answer stays 200 with the count.
    if (auto owned = handTreeToCustomer(*start); !owned) {
        logWarn("failed to chown web content after permission fix",
                {{"path", start->absolute}, {"error", owned.error()}});
    }
    ctx.envelope(200, Json{{"fixed", fixed}}, nullptr,
                 fmt::format("{} permissions fixed (files: 644, dirs: 755, home: 710)", fixed));
}

}  // namespace tamrel::sitetools
