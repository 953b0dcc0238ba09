/*
 * Brings the rsyslog packages onto the host and restarts or queries the service. The installation
 * hands its failure back to the caller, while a failed restart ends in the log.
 */
#include "hostadmin/log_forwarding/rsyslog_service.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::hostadmin {

Result<void> ensureRsyslogInstalled() {
    std::vector<std::string> missing;
    for (const char* package : {"rsyslog", "rsyslog-gnutls"}) {
        if (!host::isDpkgInstalled(package)) missing.emplace_back(package);
    }
    // With both packages present nothing runs, so an rsyslog that was stopped or disabled stays
    // that way.
    if (missing.empty()) return {};
    // The result is not looked at: the install can still succeed from the package lists already on
    // disk, and its own result decides.
    exec::runChecked({"apt-get", "update", "-qq"});
    // The lock option makes apt wait up to 120 seconds for another process's dpkg lock instead of
    // failing at once.
    std::vector<std::string> argv{"apt-get", "install", "-y",
                                  "-qq",     "-o",      "DPkg::Lock::Timeout=120"};
    argv.insert(argv.end(), missing.begin(), missing.end());
    exec::CheckedRun install =
        exec::runChecked(argv, {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                                .capture = exec::Capture::combined});
    if (!install.ok()) {
        return failf("apt-get install {}: {}: {}", fmt::join(missing, " "), install.failure->text(),
                     install.said());
    }
    systemd::enableNow("rsyslog");
    return {};
}

void restartRsyslog() {
    exec::CheckedRun run = systemd::restart("rsyslog");
    if (!run.ok()) {
        logWarn("log-forwarding: rsyslog restart failed",
                {{"error", *run.failure}, {"output", run.said()}});
    }
}

bool rsyslogActive() {
    return systemd::isActiveOrReloading("rsyslog");
}

}  // namespace tamrel::hostadmin
