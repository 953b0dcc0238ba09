#pragma once

#include <string>
#include <string_view>

namespace tamrel::hostadmin {

// Units of the system itself, never reported as failed and never hooked to an alert. The alert's
// own template is among them, so a failed alert raises no alert of its own.
inline constexpr std::string_view notifySkipPrefixes[] = {
    "getty@",       "user@",    "systemd-",        "autovt@",           "serial-getty@",
    "dbus-",        "cloud-",   "grub-common",     "sshd-keygen",       "rc-local",
    "e2scrub_reap", "apparmor", "notify-failure@", "unbound-resolvconf"};

// True when `unit` begins with one of the skip prefixes.
bool isSkippedUnit(std::string_view unit);

// The skip prefixes as one extended regular expression anchored at the start of a name, for the
// digest script.
std::string skippedUnitPattern();

}  // namespace tamrel::hostadmin
