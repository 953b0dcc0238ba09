#pragma once

#include <stop_token>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::hostadmin {

// The changes the settings page makes, each through the host's own tool. Every value is checked
// by its check function before it reaches a tool.

enum class ZoneCheck {
    ok,
    // The name leaves /usr/share/zoneinfo once "." and ".." are resolved, or it could be read as
    // an option or cut short by a NUL.
    invalidPath,
    // No such entry below /usr/share/zoneinfo. A region directory ("Europe") passes; timedatectl
    // refuses it.
    unknown,
};
ZoneCheck checkTimezone(std::string_view zone);

// timedatectl set-timezone with the zone as given. Fails with "timedatectl set-timezone: <why>:
// <its standard error>".
Result<void> setTimezone(std::string_view zone, std::stop_token stop);

// Two or more dot-separated labels of 1 to 63 letters, digits and inner hyphens, no trailing dot.
bool validHostname(std::string_view name);

// hostnamectl set-hostname with the name. Nothing else (mail name, hosts file) is touched.
// Fails with "hostnamectl set-hostname: <why>: <its standard error>".
Result<void> setHostname(std::string_view name, std::stop_token stop);

// Schedules the reboot on a background task: a transient systemd timer calls "systemctl reboot"
// three seconds later, so the answer reaches the panel first. A failure is only logged ("failed
// to schedule reboot").
void scheduleReboot();

}  // namespace tamrel::hostadmin
