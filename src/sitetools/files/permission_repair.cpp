#include "sitetools/files/permission_repair.hpp"

#include <dirent.h>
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
#include "core/host/group_id.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view logsDir = "logs";

struct FixPermissionsRequest {
    std::string Username;
    std::string Path;

    static constexpr auto fields() {
        using R = FixPermissionsRequest;
        return std::tuple{requiredField("username", &R::Username), field("path", &R::Path).path()};
    }
};

bool inLogs(std::string_view relative) {
    return relative == logsDir || relative.starts_with(std::string(logsDir) + "/");
}

// Root's snapshots before staging pushes are no part of the customer's tree.
bool inRootsSnapshots(std::string_view relative) {
    const std::string_view dir = customer::prePushSnapshotsDir;
    return relative == dir || (relative.starts_with(dir) && relative.size() > dir.size() &&
                               relative[dir.size()] == '/');
}

class ModeRepair {
  public:
    explicit ModeRepair(uid_t customer) : customer_(customer) {}

    void visit(int fd, const struct stat& st, const std::string& relative,
               const std::string& path) {
        if (S_ISLNK(st.st_mode) || inRootsSnapshots(relative)) return;
        if (foreignHardLink(st, customer_)) {
            logWarn("permission fix leaves a file with several names as it is", {{"path", path}});
            return;
        }
        if (fs::setModeOfHandle(fd, path, repairedMode(st, relative))) ++fixed_;
        if (S_ISDIR(st.st_mode)) below(fd, relative, path);
    }

    int fixed() const { return fixed_; }

  private:
    void below(int fd, const std::string& relative, const std::string& path) {
        int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return;
        DIR* dir = ::fdopendir(listFd);
        if (dir == nullptr) {
            ::close(listFd);
            return;
        }
        while (dirent* item = ::readdir(dir)) {
            std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            fs::UniqueFd child(
                ::openat(::dirfd(dir), item->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (!child || ::fstat(child.get(), &st) != 0) continue;
            visit(child.get(), st, relative.empty() ? name : relative + "/" + name,
                  path + "/" + name);
        }
        ::closedir(dir);
    }

    uid_t customer_;
    int fixed_ = 0;
};

}  // namespace

mode_t repairedMode(const struct stat& st, const std::string& relative) {
    if (S_ISDIR(st.st_mode)) {
        if (relative.empty()) return 0710;
        return relative == logsDir ? 0750 : 0755;
    }
    return fs::baseName(relative) == "wp-config.php" ? 0640 : 0644;
}

int repairModes(const CustomerPath& start) {
    auto held = holdEntry(start);
    if (!held) return 0;
    ModeRepair repair(start.account.uid);
    repair.visit(held->fd.get(), held->st, start.relative, start.absolute);
    return repair.fixed();
}

Result<void> handTreeToCustomer(const CustomerPath& start) {
    if (inLogs(start.relative) || inRootsSnapshots(start.relative)) return {};
    fs::Ownership customer{.uid = start.account.uid, .gid = start.account.gid};
    std::vector<std::string> leaveOut{start.home + "/" + std::string(logsDir)};
    if (!start.relative.empty()) {
        return fs::chownTreeBeneath(start.home, start.absolute, customer, leaveOut);
    }
    gid_t webGroup = host::groupId("www-data").value_or(start.account.gid);
    auto home = fs::setOwnerModeBeneath(
        start.home, start.home, fs::Ownership{.uid = customer.uid, .gid = webGroup}, std::nullopt);
    if (!home) return home;
    fs::UniqueFd fd(::open(start.home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", start.home, errno));
    DIR* dir = ::fdopendir(fd.release());
    if (dir == nullptr) return std::unexpected(fs::sysError("open", start.home, errno));
    std::optional<Error> first;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        struct stat st {};
        if (name == "." || name == ".." || name == logsDir || inRootsSnapshots(name) ||
            ::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(st.st_mode)) {
            continue;
        }
        auto changed =
            fs::chownTreeBeneath(start.home, start.home + "/" + name, customer, leaveOut);
        if (!changed && !first) first = changed.error();
    }
    ::closedir(dir);
    if (first) return std::unexpected(*first);
    return {};
}

void FileManagerHandler::FixPermissions(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<FixPermissionsRequest>("");
    if (!request) return;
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
    if (auto held = holdEntry(*start); !held && leavesHome(held.error())) {
        return ctx.envelope(403, nullptr, "path outside allowed directory", "");
    }
    int fixed = repairModes(*start);
    if (auto owned = handTreeToCustomer(*start); !owned) {
        logWarn("failed to chown web content after permission fix",
                {{"path", start->absolute}, {"error", owned.error()}});
    }
    ctx.envelope(200, Json{{"fixed", fixed}}, nullptr,
                 fmt::format("{} permissions fixed (files: 644, dirs: 755, home: 710)", fixed));
}

}  // namespace tamrel::sitetools
