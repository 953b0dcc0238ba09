/*
 * Checks and applies changes to the host's time zone and name, and schedules its reboot. The
 * setters do not repeat the checks, so a caller must run checkTimezone or validHostname first.
 * Both setters share one helper that bounds the run time and shapes the error.
 */
#include "hostadmin/server_settings/host_changes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/background/background_threads.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "hostadmin/server_settings/server_settings_paths.hpp"

namespace tamrel::hostadmin {

namespace {

// timedatectl and hostnamectl answer at once on a sound host; a hung bus must not hold the
// request for ever.
constexpr auto settingsToolLimit = std::chrono::seconds(60);

// Captures only standard error, up to 64 << 10 = 65536 bytes, as only a failure has text to
// report. The deadline is counted from each call.
Result<void> runSettingsTool(std::vector<std::string> argv, std::string_view what,
                             std::stop_token stop) {
    exec::CheckedRun ran = exec::runChecked(
        std::move(argv), {.capture = exec::Capture::stderrOnly,
                          .captureLimit = 64 << 10,
                          .deadline = std::chrono::steady_clock::now() + settingsToolLimit,
                          .stop = std::move(stop)});
    if (ran.ok()) return {};
    return std::unexpected(ran.errorAs(what));
}

}  // namespace

ZoneCheck checkTimezone(std::string_view zone) {
    // Tested before the path is built: stat would stop at a NUL and check only the part in front
    // of it.
    if (zone.find('\0') != std::string_view::npos || zone.starts_with('-')) {
        return ZoneCheck::invalidPath;
    }
    const std::string dir = zoneinfoDir;
    std::string path = fs::joinClean(dir, zone);
    // The added slash matters: "../zoneinfo-old" resolves to /usr/share/zoneinfo-old, which shares
    // the bare prefix but is refused, as is "." for the directory itself.
    if (!path.starts_with(dir + "/")) return ZoneCheck::invalidPath;
    struct stat st {};
    // Only a missing entry counts as unknown. Any other stat error passes and leaves the verdict
    // to timedatectl.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return ZoneCheck::unknown;
    return ZoneCheck::ok;
}

Result<void> setTimezone(std::string_view zone, std::stop_token stop) {
    return runSettingsTool({"timedatectl", "set-timezone", std::string(zone)},
                           "timedatectl set-timezone", std::move(stop));
}

bool validHostname(std::string_view name) {
    return patterns::matches(patterns::fqdnPattern(), name);
}

Result<void> setHostname(std::string_view name, std::stop_token stop) {
    return runSettingsTool({"hostnamectl", "set-hostname", std::string(name)},
                           "hostnamectl set-hostname", std::move(stop));
}

void scheduleReboot() {
    // The token belongs to the background task, not to the request, so the end of the request does
    // not cancel the scheduling.
    background::start("reboot", [](std::stop_token stop) {
        exec::CheckedRun ran = systemd::scheduleReboot(
            {.stop = stop, .deadline = std::chrono::steady_clock::now() + settingsToolLimit});
        if (!ran.ok()) logError("failed to schedule reboot", {{"error", ran.error()}});
    });
}

}  // namespace tamrel::hostadmin
