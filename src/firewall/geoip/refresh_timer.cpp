/*
 * Builds the texts of a systemd service and its weekly timer, writes them and has systemd start
 * the timer. The service is a shell one-liner that pipes the token into curl, so its text passes
 * through C++, systemd and shell quoting in turn. Each step of the set-up runs only if the writes
 * before it succeeded.
 */
#include "firewall/geoip/refresh_timer.hpp"

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/tls/agent_tls.hpp"

namespace tamrel::firewall {

// After C++ and systemd unescaping, printf writes the line header = "Authorization: Bearer
// <token>" for curl's -K -. The doubled dollar leaves the variable to the shell, which keeps the
// token out of the command line systemd starts. `certPath` is inserted unquoted, so it must hold
// no blanks or quotes.
std::string geoRefreshServiceUnit(std::string_view certPath, std::string_view agentPort) {
    // systemd turns "%%" into "%", "$$" into "$" and "\\" into "\" before /bin/sh sees the script.
    return fmt::format(
        "[Unit]\n"
        "Description=tamrel GeoIP block-list refresh\n"
        "After=network-online.target\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart=/bin/sh -c 'printf \"header = \\\\\"Authorization: Bearer %%s\\\\\"\\\\n\" "
        "\"$$AGENT_TOKEN\" | /usr/bin/curl -sS --fail -m 150 --cacert {} -X POST -K - "
        "https://localhost:{}/api/v1/firewall/geoip/refresh'\n"
        "EnvironmentFile={}\n",
        certPath, agentPort, agentpaths::agentEnv());
}

// There is no Unit= line, so systemd starts the service of the same name; both file names must
// share their stem.
std::string geoRefreshTimerUnit() {
    return "[Unit]\n"
           "Description=Weekly tamrel GeoIP block-list refresh\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=Sun 04:30\n"
           "RandomizedDelaySec=1h\n"
           "Persistent=true\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

void ensureGeoRefreshTimer(const Config& cfg, const std::string& servicePath,
                           const std::string& timerPath) {
    // Parsed first, so only a number can reach the shell command.
    auto port = net::parsePortNumber(cfg.agentPort);
    if (!port) {
        logWarn("geoip: write refresh service failed",
                {{"error", fmt::format("invalid agent port \"{}\"", cfg.agentPort)}});
        return;
    }
    // The service goes first, so a failure here leaves no new timer without its service.
    if (auto written = fs::writeFileAtomic(
            servicePath,
            geoRefreshServiceUnit(agentCertificatePair().certPath, std::to_string(*port)), 0644);
        !written) {
        logWarn("geoip: write refresh service failed", {{"error", written.error()}});
        return;
    }
    if (auto written = fs::writeFileAtomic(timerPath, geoRefreshTimerUnit(), 0644); !written) {
        logWarn("geoip: write refresh timer failed", {{"error", written.error()}});
        return;
    }
    // The reload must come before the enable, or systemd may not know the unit files just written.
    systemd::daemonReload();
    systemd::enableNow("tamrel-geoip-refresh.timer");
}

}  // namespace tamrel::firewall
