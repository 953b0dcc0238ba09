/*
 * Merges the follow-ups that ProFTPD repairs ask for and carries the merged one out on the
 * service.
 */
#include "startup/proftpd_follow_up.hpp"

#include <algorithm>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "ftp/proftpd_control.hpp"

namespace tamrel::startup {

// Relies on the declaration order of the enumerators: reload | restart gives restart. A new value
// must be placed by its strength.
ProftpdFollowUp operator|(ProftpdFollowUp a, ProftpdFollowUp b) {
    return std::max(a, b);
}

void applyProftpdFollowUp(ProftpdFollowUp followUp) {
    if (followUp == ProftpdFollowUp::none) return;
    const bool running = systemd::isActiveOrReloading("proftpd");
    if (followUp == ProftpdFollowUp::reload) {
        if (!running) return;
        if (auto reloaded = ftp::reloadProFTPD(); !reloaded) {
            logWarn("hardening: proftpd reload failed", {{"error", reloaded.error()}});
        }
        return;
    }
    // Restarting a stopped unit would start it, so a plain restart skips it, while
    // restartIfEnabled goes on and starts it when the unit is enabled.
    if (!running && (followUp == ProftpdFollowUp::restart || !systemd::isEnabled("proftpd"))) {
        return;
    }
    if (auto restarted = systemd::restart("proftpd").check(); !restarted) {
        logWarn("hardening: proftpd restart failed", {{"error", restarted.error()}});
    }
}

}  // namespace tamrel::startup
