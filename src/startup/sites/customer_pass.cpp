#include "startup/sites/customer_pass.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/group_id.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "sites/accounts/customer_user.hpp"
#include "startup/hardening_step.hpp"
#include "wordpress/updates/wp_snapshots.hpp"

namespace tamrel::startup {

namespace {

enum class EntryKind { missing, directory, link, other };

// What `name` below `parentFd` is, the name itself examined (a link is not followed). An entry
// that cannot be examined counts as missing.
EntryKind examine(int parentFd, const char* name) {
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::missing;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    return S_ISDIR(st.st_mode) ? EntryKind::directory : EntryKind::other;
}

// A handle on the directory `name` itself: a link put there since it was examined fails the
// open rather than being followed.
Result<fs::UniqueFd> openDirectory(int parentFd, const char* name, const std::string& path) {
    fs::UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    return fd;
}

// Makes the directory `name` below `parentFd` and sets its owner and mode through a handle on it,
// so that a link put in its place meanwhile is never followed.
Result<void> makeDirectory(int parentFd, const char* name, const std::string& path,
                           fs::Ownership owner, mode_t mode) {
    if (::mkdirat(parentFd, name, mode) != 0)
        return std::unexpected(fs::sysError("mkdir", path, errno));
    auto fd = openDirectory(parentFd, name, path);
    if (!fd) return std::unexpected(fd.error());
    if (::fchown(fd->get(), owner.uid, owner.gid) != 0)
        return std::unexpected(fs::sysError("chown", path, errno));
    if (::fchmod(fd->get(), mode) != 0) return std::unexpected(fs::sysError("chmod", path, errno));
    return {};
}

bool ownedBy(const struct stat& st, uid_t uid, std::optional<gid_t> gid) {
    return st.st_uid == uid && gid && st.st_gid == *gid;
}

bool customerName(std::string_view name) {
    return !name.empty() && name.find_first_of("/.\\") == std::string_view::npos;
}

// The names of the directory entries of `rootFd` that may be customers, in name order. A link to
// a directory is none.
std::vector<std::string> candidateNames(int rootFd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::dup(rootFd));
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (!customerName(entry->d_name)) continue;
        bool isDir =
            entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN && examine(rootFd, entry->d_name) == EntryKind::directory);
        if (isDir) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}

// The changes of one customer. Each failed change logs its own warning; changed() tells whether
// at least one succeeded.
class CustomerFix {
  public:
    CustomerFix(const host::UserAccount& account, std::string home, int homeParentFd, int tmpFd,
                std::optional<gid_t> wwwData, std::optional<gid_t> customerGroup)
        : account_(account),
          home_(std::move(home)),
          homeParentFd_(homeParentFd),
          tmpFd_(tmpFd),
          wwwData_(wwwData),
          customerGroup_(customerGroup) {}

    bool run() {
        fixTmpDir();
        auto home = openDirectory(homeParentFd_, account_.name.c_str(), home_);
        if (home) {
            // Only the newest toolkit snapshot of each kind stays.
            for (const char* dir :
                 {wordpress::wpSnapshotDirName, wordpress::joomlaSnapshotDirName}) {
                wordpress::pruneSnapshotsIn(home->get(), dir, wordpress::coreSnapshotPrefix, 1);
            }
            fixHome(home->get());
            fixSubdomainsDir(home->get());
        }
        return changed_;
    }

  private:
    void fixTmpDir() {
        const std::string path = customer::customerTmpDir(account_.name);
        const char* name = account_.name.c_str();
        switch (examine(tmpFd_, name)) {
            case EntryKind::missing:
                return note(
                    makeDirectory(
                        tmpFd_, name, path,
                        {.uid = account_.uid, .gid = customerGroup_.value_or(account_.gid)}, 0700),
                    "hardening: create tmp dir failed");
            case EntryKind::link:
                return leftAlone(path);
            case EntryKind::other:
                return;
            case EntryKind::directory:
                break;
        }
        auto fd = openDirectory(tmpFd_, name, path);
        if (!fd) return warn("hardening: chown tmp dir failed", fd.error());
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) {
            return warn("hardening: chown tmp dir failed", fs::sysError("stat", path, errno));
        }
        if (!ownedBy(st, account_.uid, customerGroup_)) {
            // Recursive, but never through a link: fs::chownTreeBeneath leaves links below as
            // they are, as it does files with several names that belong to someone else.
            Result<void> owned = failf("chown {}: unknown group {}", path, account_.name);
            if (customerGroup_) {
                owned = fs::chownTreeBeneath(customer::customerTmpRoot, path,
                                             {.uid = account_.uid, .gid = *customerGroup_});
            }
            note(owned, "hardening: chown tmp dir failed");
        }
        if ((st.st_mode & 0777) != 0700) {
            note(changeMode(fd->get(), path, 0700), "hardening: chmod tmp dir failed");
        }
    }

    void fixHome(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        if ((st.st_mode & 0777) != 0710) {
            note(changeMode(fd, home_, 0710), "hardening: chmod user home failed");
        }
        if (!ownedBy(st, account_.uid, wwwData_)) {
            note(changeOwner(fd, home_, account_.uid, wwwData_, "www-data"),
                 "hardening: chown user home failed");
        }
    }

    void fixSubdomainsDir(int homeFd) {
        const std::string path = home_ + "/subdomains";
        switch (examine(homeFd, "subdomains")) {
            case EntryKind::link:
                return leftAlone(path);
            case EntryKind::missing:
            case EntryKind::other:
                return;
            case EntryKind::directory:
                break;
        }
        auto fd = openDirectory(homeFd, "subdomains", path);
        if (!fd) return warn("hardening: chown subdomains dir failed", fd.error());
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return;
        if (!ownedBy(st, account_.uid, wwwData_)) {
            note(changeOwner(fd->get(), path, account_.uid, wwwData_, "www-data"),
                 "hardening: chown subdomains dir failed");
        }
        if ((st.st_mode & 0777) != 0710) {
            note(changeMode(fd->get(), path, 0710), "hardening: chmod subdomains dir failed");
        }
    }

    static Result<void> changeOwner(int fd, const std::string& path, uid_t uid,
                                    std::optional<gid_t> gid, std::string_view group) {
        if (!gid) return failf("chown {}: unknown group {}", path, group);
        if (::fchown(fd, uid, *gid) != 0)
            return std::unexpected(fs::sysError("chown", path, errno));
        return {};
    }

    static Result<void> changeMode(int fd, const std::string& path, mode_t mode) {
        if (::fchmod(fd, mode) != 0) return std::unexpected(fs::sysError("chmod", path, errno));
        return {};
    }

    void note(const Result<void>& change, std::string_view failure) {
        if (change) {
            changed_ = true;
        } else {
            warn(failure, change.error());
        }
    }

    void warn(std::string_view msg, const Error& error) const {
        logWarn(msg, {{"user", account_.name}, {"error", error}});
    }

    void leftAlone(const std::string& path) const {
        logWarn("hardening: symbolic link left as it is",
                {{"user", account_.name}, {"path", path}});
    }

    const host::UserAccount& account_;
    std::string home_;
    int homeParentFd_;
    int tmpFd_;
    std::optional<gid_t> wwwData_;
    std::optional<gid_t> customerGroup_;
    bool changed_ = false;
};

// The user and group databases, read once for the whole pass: a look-up per customer scans the
// files once per customer, which grows with the square of their number. A name the enumeration
// did not give (a directory service need not enumerate) is looked up on its own.
class AccountDirectory {
  public:
    AccountDirectory() {
        ::setpwent();
        while (passwd* p = ::getpwent()) {
            users_.try_emplace(p->pw_name,
                               host::UserAccount{.name = p->pw_name,
                                                 .uid = p->pw_uid,
                                                 .gid = p->pw_gid,
                                                 .home = p->pw_dir != nullptr ? p->pw_dir : ""});
        }
        ::endpwent();
        ::setgrent();
        while (struct group* g = ::getgrent()) groups_.try_emplace(g->gr_name, g->gr_gid);
        ::endgrent();
    }

    std::optional<host::UserAccount> user(const std::string& name) const {
        if (auto it = users_.find(name); it != users_.end()) return it->second;
        auto account = host::lookupUserAccount(name);
        if (!account) return std::nullopt;
        return std::move(*account);
    }

    std::optional<gid_t> group(const std::string& name) const {
        if (auto it = groups_.find(name); it != groups_.end()) return it->second;
        return host::groupId(name);
    }

  private:
    std::unordered_map<std::string, host::UserAccount> users_;
    std::unordered_map<std::string, gid_t> groups_;
};

// The account of a managed customer named `name`, or nothing for a name that is no user, a
// system account or an account whose home lies elsewhere.
std::optional<host::UserAccount> managedCustomer(const AccountDirectory& accounts,
                                                 const std::string& name,
                                                 const std::string& webRoot) {
    auto account = accounts.user(name);
    if (!account) return std::nullopt;
    if (!customer::checkManagedCustomer(name, account, webRoot, customer::MissingAccount::refuse)) {
        return std::nullopt;
    }
    return account;
}

}  // namespace

Result<CustomerPassCounts> runCustomerPass(const std::string& webRoot) {
    fs::UniqueFd root(::open(webRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::unexpected(fs::sysError("open", webRoot, errno));
    fs::UniqueFd tmp(::open(customer::customerTmpRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const AccountDirectory accounts;
    const std::optional<gid_t> wwwData = accounts.group("www-data");

    CustomerPassCounts counts;
    for (const std::string& name : candidateNames(root.get())) {
        auto account = managedCustomer(accounts, name, webRoot);
        if (!account) {
            ++counts.skipped;
            continue;
        }
        std::string home = customer::managedCustomerHome(webRoot, name);
        CustomerFix fix(*account, std::move(home), root.get(), tmp.get(), wwwData,
                        accounts.group(name));
        ++(fix.run() ? counts.fixed : counts.skipped);
    }
    if (counts.fixed == 0) {
        logDebug("hardening migration: nothing to do", {{"skipped", counts.skipped}});
    } else {
        logInfo("hardening migration applied",
                {{"fixed", counts.fixed}, {"skipped", counts.skipped}});
    }
    return counts;
}

}  // namespace tamrel::startup
