/*
 * Creates and deletes customers' Linux accounts and sets owners and modes by running the system's
 * own tools; judged turns a failed run into an error. Both account functions ask
 * requireManagedCustomer first and go no further when it refuses. Deletion depends on its order:
 * containers, processes, a short wait, the account, and last the id ranges.
 */
#include "sites/customer_user.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/wait/wait_until.hpp"
#include "runtimes/container_user.hpp"
#include "runtimes/managed_customer.hpp"
#include "runtimes/subid.hpp"

namespace tamrel {

namespace {

using namespace std::chrono_literals;

// What a failed account or ownership command contributes to its error: "<why>: <its trimmed
// standard error>" under the caller's context, the cause kept.
Result<void> judged(const exec::CheckedRun& run, std::string context) {
    if (run.ok()) return {};
    // Only two arguments are passed, so {2} is the text of the wrapped failure, which wrapf adds.
    return wrapf(*run.failure, "{0}: {2}: {1}", context, std::string(run.said()));
}

// True while a process of `uid` runs or waits to be reaped: /proc/<pid> belongs to the
// process's user.
bool hasProcesses(uid_t uid) {
    std::error_code ec;
    // With the error_code forms a failure to read /proc does not throw: the walk ends and the
    // answer is false.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        // A process may end between the listing and this stat, which then fails, and the entry is
        // passed over.
        if (::stat(it->path().c_str(), &st) == 0 && st.st_uid == uid) return true;
    }
    return false;
}

exec::CheckedRun runReportingStderr(std::vector<std::string> argv) {
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::stderrOnly});
}

}  // namespace

Result<void> createLinuxUser(const std::string& user, const std::string& home, bool ssh,
                             std::string_view webRoot) {
    auto managed = requireManagedCustomer(user, webRoot, MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    // An existing account returns before the check of `home` below, which therefore concerns new
    // accounts only.
    if (managed->has_value()) {
        if (auto ok = ensureSubIDs(user); !ok) {
            logWarn("subid: ensure for existing user failed",
                    {{"user", user}, {"error", ok.error()}});
        }
        return {};
    }
    if (std::string expected = managedCustomerHome(webRoot, user); home != expected) {
        return failf("home {} of {} must be {}", home, user, expected);
    }
    // useradd -r makes no home directory by itself, hence the -m.
    auto added = runReportingStderr(
        {"useradd", "-r", "-s", ssh ? "/bin/bash" : "/bin/false", "-m", "-d", home, user});
    if (auto ok = judged(added, "useradd " + user); !ok) return ok;
    // The account exists by now, so a failure to give it id ranges is only a warning and the call
    // succeeds.
    if (auto ok = ensureSubIDs(user); !ok) {
        logWarn("subid: ensure for new user failed", {{"user", user}, {"error", ok.error()}});
    }
    return {};
}

Result<void> deleteLinuxUser(const std::string& user, std::string_view webRoot) {
    auto managed = requireManagedCustomer(user, webRoot, MissingAccount::allow);
    if (!managed) return std::unexpected(managed.error());
    cleanupContainerUser(user);
    (void)exec::runChecked({"pkill", "-9", "-u", user}, {.capture = exec::Capture::none});
    // userdel refuses an account that still has processes: the killed ones get up to the
    // half second they were always given to go.
    if (managed->has_value()) {
        uid_t uid = (*managed)->uid;
        (void)wait::until(500ms, [uid] { return !hasProcesses(uid); });
    }
    auto removed = runReportingStderr({"userdel", "-rf", user});
    // userdel's message decides here, not its exit status: an account that is already gone is a
    // success.
    if (removed.said().find("does not exist") == std::string::npos) {
        if (auto ok = judged(removed, "userdel -rf " + user); !ok) return ok;
    }
    // Reached only when the account is gone, so its ranges are not freed while it may still use
    // them.
    releaseSubIDs(user);
    return {};
}

Result<void> chownDir(const std::string& path, const std::string& owner, const std::string& group) {
    // The "--" in the command ends the options, so an owner beginning with "-" is not read as one.
    std::string ownership = owner + ":" + group;
    return judged(runReportingStderr({"chown", "-R", "--", ownership, path}),
                  fmt::format("chown -R {} {}", ownership, path));
}

// `mode` is not checked here: chmod refuses a bad one, and its message ends up in the error.
Result<void> chmodDir(const std::string& path, const std::string& mode) {
    return judged(runReportingStderr({"chmod", "--", mode, path}),
                  fmt::format("chmod {} {}", mode, path));
}

}  // namespace tamrel
