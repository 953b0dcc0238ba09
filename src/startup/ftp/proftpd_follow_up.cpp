/*
 * Merges the follow-ups of several repairs into one and carries it out on the proftpd unit. The
 * outcome of that single reload or restart decides which of the collected lines are logged.
 */
#include "startup/ftp/proftpd_follow_up.hpp"

#include <algorithm>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "ftp/accounts/proftpd_control.hpp"

namespace tamrel::startup {

namespace {

enum class Outcome { nothingRan, succeeded, failed };

Outcome runAction(ProftpdAction action) {
    if (action == ProftpdAction::none) return Outcome::nothingRan;
    const bool running = systemd::isActiveOrReloading("proftpd");
    if (action == ProftpdAction::reload) {
        if (!running) return Outcome::nothingRan;
        if (auto reloaded = ftp::reloadProFTPD(); !reloaded) {
            logWarn("hardening: proftpd reload failed", {{"error", reloaded.error()}});
            return Outcome::failed;
        }
        return Outcome::succeeded;
    }
    // A stopped but enabled ProFTPD is started by restartIfEnabled but stays down for restart; a
    // running one restarts for both.
    if (!running && (action == ProftpdAction::restart || !systemd::isEnabled("proftpd"))) {
        return Outcome::nothingRan;
    }
    if (auto restarted = systemd::restart("proftpd").check(); !restarted) {
        logWarn("hardening: proftpd restart failed", {{"error", restarted.error()}});
        return Outcome::failed;
    }
    return Outcome::succeeded;
}

}  // namespace

ProftpdFollowUp operator|(ProftpdFollowUp a, const ProftpdFollowUp& b) {
    // Relies on the enumerators rising in strength: reload and restart together give restart.
    a.action = std::max(a.action, b.action);
    a.onReloaded.insert(a.onReloaded.end(), b.onReloaded.begin(), b.onReloaded.end());
    a.onApplied.insert(a.onApplied.end(), b.onApplied.begin(), b.onApplied.end());
    return a;
}

void applyProftpdFollowUp(const ProftpdFollowUp& followUp) {
    const Outcome outcome = runAction(followUp.action);
    // After a failure neither list is logged; when nothing ran, only onApplied is.
    if (outcome == Outcome::failed) return;
    if (outcome == Outcome::succeeded) {
        for (std::string_view line : followUp.onReloaded) logInfo(line);
    }
    for (std::string_view line : followUp.onApplied) logInfo(line);
}

}  // namespace tamrel::startup
