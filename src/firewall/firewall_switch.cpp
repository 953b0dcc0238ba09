/*
 * Starts, stops and queries the nftables service through systemctl; a switch is logged either way,
 * and a failed one also goes back to the caller as an error.
 */
#include "firewall/firewall_switch.hpp"

#include <string_view>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::firewall {

Result<void> switchFirewall(bool enabled) {
    const std::string_view action = enabled ? "start" : "stop";
    exec::CheckedRun run = enabled ? systemd::start("nftables") : systemd::stop("nftables");
    if (!run.ok()) {
        // The log gets both the run's error and its output; the caller's text holds only the
        // output.
        logError("systemctl firewall toggle failed",
                 {{"error", run.error()}, {"stderr", run.said()}, {"action", action}});
        return failf("systemctl {} nftables: {}", action, run.said());
    }
    logInfo("firewall toggled", {{"enabled", enabled}, {"action", action}});
    return {};
}

bool firewallActive() {
    return systemd::isActive("nftables");
}

}  // namespace tamrel::firewall
