#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/systemd/systemd_paths.hpp"

namespace tamrel::firewall {

// The oneshot service that asks the agent for a GeoIP refresh. curl calls
// https://localhost:<agentPort>/api/v1/firewall/geoip/refresh and trusts only `certPath`, the
// certificate the agent serves, so the token never goes to whatever else may listen on that port
// while the agent is down. The token comes from agentpaths::agentEnv() and reaches curl only as a
// configuration line on its standard input, written by the shell's built-in printf; curl fails the
// run on an answer other than success.
std::string geoRefreshServiceUnit(std::string_view certPath, std::string_view agentPort);

// The weekly timer: Sundays at 04:30 plus up to an hour, caught up after a boot.
std::string geoRefreshTimerUnit();

// Writes both units (mode 0644) to `servicePath` and `timerPath`, then runs "systemctl
// daemon-reload" and "systemctl enable --now tamrel-geoip-refresh.timer", whose failures are
// ignored. A unit that cannot be written is logged at Warn ("geoip: write refresh service failed"
// or "geoip: write refresh timer failed") and ends the set-up there.
void ensureGeoRefreshTimer(const Config& cfg,
                           const std::string& servicePath = systemd::geoRefreshService(),
                           const std::string& timerPath = systemd::geoRefreshTimer());

}  // namespace tamrel::firewall
