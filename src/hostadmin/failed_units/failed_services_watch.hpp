#pragma once

#include <string>

namespace tamrel::hostadmin {

// The daily digest's script: every failed unit outside the skip prefixes is mailed through the
// sender script while that exists, and otherwise written to the system log as
// "PERSISTENT-FAILED: <unit>" under the tag "tamrel-failed-services-watch".
std::string failedServicesCheckScript();

// The oneshot service that runs the check script, and its daily timer.
std::string failedServicesWatchService();
std::string failedServicesWatchTimer();

// Start-up step: writes the check script and both units whatever they hold, reloads systemd and
// enables and starts the timer. Does nothing without systemctl; every failure is logged at Warn
// and ends the step.
void ensureFailedServicesWatch();

}  // namespace tamrel::hostadmin
