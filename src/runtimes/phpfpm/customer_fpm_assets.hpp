#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// The files that run customers' own PHP-FPM masters: one systemd template unit, the launcher it
// starts, and the master configuration of each customer.

std::string fpmTemplateUnitPath();
inline constexpr std::string_view fpmLauncherPath = "/usr/local/bin/tamrel-phpfpm-start";

std::string_view fpmTemplateUnitText();
std::string_view fpmLauncherText();

// The master configuration customerFPMMasterConfPath(user): pid file, log and the
// customer's pool.conf, nothing else.
std::string customerFPMMasterConf(std::string_view user);

// Writes the template unit (0644) and the launcher (0755) where their bytes differ, then runs
// systemctl daemon-reload. Returns whether anything was written; failures are logged.
bool EnsureFPMTemplateAssets();

}  // namespace tamrel::runtimes
