#pragma once

#include "core/systemd/systemd_paths.hpp"

namespace tamrel::hostadmin {

// Where systemd reads the units and drop-ins the agent writes.
inline constexpr const char* systemdUnitDir = systemd::unitDir();

// The failure alerts: the script that mails one alert, the template unit that runs it, and the
// drop-in that hooks it into a service (in "<systemdUnitDir>/<unit>.d/").
inline constexpr const char* notifySenderPath = "/usr/local/sbin/notify-failure-send";
inline constexpr const char* notifyTemplatePath = "/etc/systemd/system/notify-failure@.service";
inline constexpr const char* notifyDropInName = "zz-tamrel-onfailure.conf";

// The daily digest of units that stay failed.
inline constexpr const char* failedServicesCheckPath =
    "/usr/local/sbin/tamrel-failed-services-check";
inline constexpr const char* failedServicesWatchServicePath =
    "/etc/systemd/system/tamrel-failed-services-watch.service";
inline constexpr const char* failedServicesWatchTimerPath =
    "/etc/systemd/system/tamrel-failed-services-watch.timer";
inline constexpr const char* failedServicesWatchTimerUnit = "tamrel-failed-services-watch.timer";

}  // namespace tamrel::hostadmin
