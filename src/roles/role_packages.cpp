/*
 * Installs a list of Debian packages one after another and sorts the outcomes into installed and
 * failed. Before the first install it waits for the package manager's lock, completes
 * half-configured packages and refreshes the package index; the results of those two commands are
 * ignored, so the installs are tried in any case.
 */
#include "roles/role_packages.hpp"

#include <chrono>
#include <thread>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "roles/install_deadlines.hpp"

namespace tamrel::roles {

namespace {

using namespace std::chrono_literals;

constexpr const char* dpkgFrontendLock = "/var/lib/dpkg/lock-frontend";
constexpr int lockChecks = 60;

// Waits while a process holds the lock; after the last check the run goes on regardless and
// each install that meets the lock fails on its own.
void waitForDpkgLock() {
    for (int attempt = 1; attempt <= lockChecks; ++attempt) {
        // fuser succeeds while some process has the file open. Any failure ends the wait,
        // including fuser itself not being runnable.
        if (!exec::runChecked({"fuser", dpkgFrontendLock}, {.capture = exec::Capture::none}).ok()) {
            return;
        }
        logInfo("waiting for dpkg lock to be released", {{"attempt", attempt}});
        std::this_thread::sleep_for(5s);
    }
}

// The abbreviated status begins with "ii" for a package that is wanted and installed. A removed
// package whose configuration files remain shows "rc" and is therefore installed again.
bool dpkgSaysInstalled(const std::string& package) {
    exec::CheckedRun query =
        exec::runChecked({"dpkg-query", "-W", "-f=${db:Status-Abbrev}", package});
    return query.output().starts_with("ii");
}

}  // namespace

PackageRun installRolePackages(std::string_view roles, const std::vector<std::string>& packages,
                               const InstallLimits& limits) {
    logInfo("applying roles — installing packages",
            {{"roles", roles}, {"packages", packages.size()}});
    waitForDpkgLock();

    // Keeps debconf from asking questions that nobody could answer here.
    const std::vector<std::string> noninteractive =
        exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"});
    (void)exec::runChecked({"dpkg", "--configure", "-a", "--force-confold"},
                           {.env = noninteractive,
                            .capture = exec::Capture::combined,
                            .deadline = packageDeadline(limits)});
    (void)exec::runChecked({"apt-get", "update", "-qq"}, {.capture = exec::Capture::combined,
                                                          .deadline = packageDeadline(limits)});

    PackageRun run;
    for (const std::string& package : packages) {
        // Asked just before each package's turn, so one that arrived as a dependency of an earlier
        // install is skipped and appears in neither list.
        if (dpkgSaysInstalled(package)) continue;
        // A separate run for each package confines a failure to that package. The two dpkg options
        // settle configuration file conflicts without a prompt: the default action where there is
        // one, otherwise the file already on the host stays.
        exec::CheckedRun install = exec::runChecked(
            {"apt-get", "install", "-y", "-qq", "-o", "Dpkg::Options::=--force-confold", "-o",
             "Dpkg::Options::=--force-confdef", package},
            {.env = noninteractive,
             .capture = exec::Capture::combined,
             .deadline = packageDeadline(limits)});
        if (install.ok()) {
            run.installed.push_back(package);
        } else {
            logWarn("failed to install package",
                    {{"pkg", package}, {"error", *install.failure}, {"output", install.said()}});
            run.failed.push_back(package);
        }
    }
    return run;
}

}  // namespace tamrel::roles
