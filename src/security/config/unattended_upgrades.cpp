/*
 * Hands the switch to one systemctl run and turns its outcome into a log line plus a Result, so a
 * failure reaches both the log and the caller, with what systemctl said in each.
 */
#include "security/config/unattended_upgrades.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::security {

Result<void> switchUnattendedUpgrades(bool enabled) {
    exec::CheckedRun run = enabled ? systemd::enableNow("unattended-upgrades")
                                   : systemd::disableNow("unattended-upgrades");
    if (!run.ok()) {
        logError("failed to toggle unattended-upgrades",
                 {{"error", *run.failure}, {"stderr", run.said()}, {"enabled", enabled}});
        return failf("systemctl: {}: {}", run.failure->text(), run.said());
    }
    logInfo("unattended-upgrades toggled", {{"enabled", enabled}});
    return {};
}

}  // namespace tamrel::security
