#pragma once

#include "core/error/error.hpp"

namespace tamrel::hostadmin {

// Installs rsyslog and its TLS driver when one of them is missing, and enables rsyslog.
// Failure: "apt-get install <packages>: <error>: <output>".
Result<void> ensureRsyslogInstalled();

// Restarts rsyslog; a failure is only logged.
void restartRsyslog();

// "systemctl is-active --quiet rsyslog" exited 0.
bool rsyslogActive();

}  // namespace tamrel::hostadmin
