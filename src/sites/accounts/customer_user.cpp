/*
 * Creates and removes the customers' Linux accounts and sets the owners, modes and log directories
 * of their files. Creation and removal both start with requireManagedCustomer, which may refuse
 * the name or report that no account exists yet, and then run the system's account commands.
 * Ownership and modes are changed through the fs helpers instead, starting from a trusted ancestor
 * of the path. Failures of the main steps are returned with the attempted operation as context;
 * trouble with subordinate IDs during creation is only logged.
 */
#include "sites/accounts/customer_user.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include "core/exec/checked_run.hpp"

#include <cerrno>
#include <charconv>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/subid.hpp"
#include "core/exec/run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/group_id.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/sitelogs/site_log_dir.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"

namespace tamrel::sites {

namespace {

using namespace std::chrono_literals;

// What a failed account or ownership command contributes to its error: "<why>: <its trimmed
// standard error>" under the caller's context, the cause kept.
Result<void> judged(const exec::CheckedRun& run, std::string context) {
    if (run.ok()) return {};
    return std::unexpected(run.errorAs(context));
}

// True while a process of `uid` runs or waits to be reaped: /proc/<pid> belongs to the
// process's user.
bool hasProcesses(uid_t uid) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only all-digit names under /proc are processes; entries such as "self" or "sys" are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        // A process may end between the listing and this stat; the failed call then simply counts
        // as no match.
        if (::stat(it->path().c_str(), &st) == 0 && st.st_uid == uid) return true;
    }
    return false;
}

exec::CheckedRun runReportingStderr(std::vector<std::string> argv) {
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::stderrOnly});
}

}  // namespace

Result<void> createLinuxUser(const std::string& user, const std::string& home, bool ssh,
                             std::string_view webRoot, const runtimes::SubIDFiles& subIDs) {
    auto managed = customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    // An account that is already there makes the call succeed without useradd, so creation can be
    // repeated. Its shell and home are not compared with the arguments; only the subordinate IDs
    // are ensured.
    if (managed->has_value()) {
        if (auto ok = runtimes::ensureSubIDs(user, subIDs); !ok) {
            logWarn("subid: ensure for existing user failed",
                    {{"user", user}, {"error", ok.error()}});
        }
        return {};
    }
    // Checked before useradd, so that no account is made with a home other than the one derived
    // from the web root and the name.
    if (std::string expected = customer::managedCustomerHome(webRoot, user); home != expected) {
        return failf("home {} of {} must be {}", home, user, expected);
    }
    // With -r useradd makes a system account, which gets no home directory by default, hence the
    // explicit -m.
    auto added = runReportingStderr(
        {"useradd", "-r", "-s", ssh ? "/bin/bash" : "/bin/false", "-m", "-d", home, user});
    if (auto ok = judged(added, "useradd " + user); !ok) return ok;
    if (auto ok = runtimes::ensureSubIDs(user, subIDs); !ok) {
        logWarn("subid: ensure for new user failed", {{"user", user}, {"error", ok.error()}});
    }
    return {};
}

Result<void> deleteLinuxUser(const std::string& user, std::string_view webRoot) {
    // A missing account is allowed, so a removal that stopped halfway can be run again and still
    // clean up what is left.
    auto managed = customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    runtimes::removeCustomerContainers(user);
    (void)exec::runChecked({"pkill", "-9", "-u", user}, {.capture = exec::Capture::none});
    // userdel refuses an account that still has processes: the killed ones get up to the
    // half second they were always given to go.
    if (managed->has_value()) {
        // The uid is needed because /proc entries are matched by number. When the wait runs out,
        // the result is ignored and userdel is tried all the same.
        uid_t uid = (*managed)->uid;
        (void)wait::until(500ms, [uid] { return !hasProcesses(uid); });
    }
    auto removed = runReportingStderr({"userdel", "-rf", user});
    // An account that is already gone counts as removed, so the subordinate IDs below are still
    // released. Any other userdel failure returns before that, and the ranges stay reserved for
    // the account that may still exist.
    if (removed.said().find("does not exist") == std::string::npos) {
        if (auto ok = judged(removed, "userdel -rf " + user); !ok) return ok;
    }
    runtimes::releaseSubIDs(user);
    return {};
}

Result<void> chownDir(const std::string& path, const std::string& owner, const std::string& group,
                      const AccountLookup& accounts) {
    std::string ownership = owner + ":" + group;
    // Both names are resolved before the tree is touched, so an unknown owner or group changes
    // nothing.
    auto account = accounts.user(owner);
    if (!account) return wrapf(account.error(), "chown -R {0} {1}: {2}", ownership, path);
    auto gid = accounts.group(group);
    if (!gid) return failf("chown -R {0} {1}: unknown group {2}", ownership, path, group);
    // A logs directory of the earlier layout stays root's, also when the whole home
    // is handed over.
    std::vector<std::string> leaveOut{account->home + "/logs"};
    auto changed = fs::chownTreeBeneath(fs::trustedAncestor(path), path,
                                        {.uid = account->uid, .gid = *gid}, leaveOut);
    if (!changed) return wrapf(changed.error(), "chown -R {0} {1}: {2}", ownership, path);
    return {};
}

Result<void> chmodDir(const std::string& path, const std::string& mode) {
    mode_t bits = 0;
    auto [end, ec] = std::from_chars(mode.data(), mode.data() + mode.size(), bits, 8);
    // The whole string must be octal and at most 07777, which includes the setuid, setgid and
    // sticky bits. "0755" gives 493 and passes; "75x" stops before its end, "888" has no octal
    // digit, and "10000" is 4096, one above the limit, so all three are refused.
    if (mode.empty() || ec != std::errc() || end != mode.data() + mode.size() || bits > 07777) {
        return failf("chmod {0} {1}: invalid mode", mode, path);
    }
    // The nullopt stands for the owner: only the mode bits are set.
    auto changed = fs::setOwnerModeBeneath(fs::trustedAncestor(path), path, std::nullopt, bits);
    if (!changed) return wrapf(changed.error(), "chmod {0} {1}: {2}", mode, path);
    return {};
}

Result<void> setCustomerLogsDir(const std::string& logs, const std::string& user,
                                const AccountLookup& accounts, std::string_view logsRoot) {
    auto account = accounts.user(user);
    if (!account) return wrap("set up logs dir " + logs, account.error());
    // The log directory under `logsRoot` comes first; if it cannot be set up, the link in the home
    // is not attempted.
    auto dir = sitelogs::ensureSiteLogDir({.user = user, .uid = account->uid, .gid = account->gid},
                                          logsRoot);
    if (!dir) return wrap("set up logs dir " + sitelogs::siteLogDir(user, logsRoot), dir.error());
    // `logs` must come without a trailing slash: /srv/alice/logs gives the home /srv/alice, but
    // /srv/alice/logs/ would give /srv/alice/logs.
    const std::string home = std::filesystem::path(logs).parent_path().string();
    auto linked = sitelogs::ensureHomeLogsLink(home, user, logsRoot);
    if (!linked) return wrap("set up logs dir " + logs, linked.error());
    // An entry of the customer's own in the link's place is no failure: it stays, and the call
    // succeeds with a warning that names the real log directory.
    if (!*linked) {
        logWarn("logs link not made: the customer keeps its own entry there",
                {{"path", logs}, {"logs", sitelogs::siteLogDir(user, logsRoot)}});
    }
    return {};
}

}  // namespace tamrel::sites
