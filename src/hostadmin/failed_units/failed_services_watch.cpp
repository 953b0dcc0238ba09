#include "hostadmin/failed_units/failed_services_watch.hpp"

#include <fmt/format.h>

#include "core/exec/run.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "hostadmin/failed_units/failure_alert_paths.hpp"
#include "hostadmin/failed_units/skipped_units.hpp"

namespace tamrel::hostadmin {

namespace {

// A file of the digest: whole, with its mode when new; one that exists keeps its mode.
Result<void> writeWatchFile(const std::string& path, std::string_view content, mode_t mode) {
    return fs::writeFile(path, content, {.mode = mode, .keepExisting = true});
}

}  // namespace

std::string failedServicesCheckScript() {
    // The unit is the second column: systemctl marks each failed unit with a bullet first.
    return fmt::format(R"SH(#!/bin/bash
# tamrel-failed-services-check — managed by tamrel agent (do not edit manually)
# Daily digest of the systemd units that stay failed: each one is mailed through the alert
# sender while alerts are on, and written to the system log otherwise.
set -u

SKIP='{}'
SENDER={}

FAILED="$(systemctl --failed --no-legend --no-pager | awk '{{print $2}}')"
[ -n "$FAILED" ] || exit 0

for UNIT in $FAILED; do
    [[ $UNIT =~ $SKIP ]] && continue
    if [ -x "$SENDER" ]; then
        "$SENDER" "$UNIT" || true
    else
        logger -t tamrel-failed-services-watch "PERSISTENT-FAILED: $UNIT"
    fi
done
exit 0
)SH",
                       skippedUnitPattern(), notifySenderPath);
}

std::string failedServicesWatchService() {
    return fmt::format(
        "[Unit]\n"
        "Description=tamrel - daily persistent-failed-services digest\n"
        "After=postfix.service\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart={}\n",
        failedServicesCheckPath);
}

std::string failedServicesWatchTimer() {
    return "[Unit]\n"
           "Description=tamrel - daily persistent-failed-services digest\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=daily\n"
           "Persistent=true\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

void ensureFailedServicesWatch() {
    if (!exec::lookPath("systemctl")) return;
    if (auto written = writeWatchFile(failedServicesCheckPath, failedServicesCheckScript(), 0755);
        !written) {
        logWarn("failed-services-watch: write script failed", {{"error", written.error()}});
        return;
    }
    if (auto written =
            writeWatchFile(failedServicesWatchServicePath, failedServicesWatchService(), 0644);
        !written) {
        logWarn("failed-services-watch: write service unit failed", {{"error", written.error()}});
        return;
    }
    if (auto written =
            writeWatchFile(failedServicesWatchTimerPath, failedServicesWatchTimer(), 0644);
        !written) {
        logWarn("failed-services-watch: write timer unit failed", {{"error", written.error()}});
        return;
    }
    if (exec::CheckedRun reloaded = systemd::daemonReload(); !reloaded.ok()) {
        logWarn("failed-services-watch: daemon-reload failed", {{"error", reloaded.error()}});
        return;
    }
    if (exec::CheckedRun enabled = systemd::enableNow(failedServicesWatchTimerUnit);
        !enabled.ok()) {
        logWarn("failed-services-watch: enable timer failed", {{"error", enabled.error()}});
        return;
    }
    logInfo("failed-services-watch: daily timer enabled");
}

}  // namespace tamrel::hostadmin
