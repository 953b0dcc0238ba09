#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::nginx {

// nginx refuses to start or reload when a log file of a vhost lies in a missing directory, and a
// customer's log directory can vanish while the vhost stays enabled. This creates (0750) every
// missing log directory named by the enabled vhosts, the "*.conf" files of `vhostDirs`.
// A customer's site log directory (sitelogs::siteLogDir) is made or repaired with
// sitelogs::ensureSiteLogDir; nothing is made inside a customer's tree under "/var/www/customers",
// where nginx, opening its logs as root, would follow the customer's links. Failures are ignored:
// the following "nginx -t" reports what is still wrong.
void ensureVhostLogDirs(std::span<const std::string> vhostDirs);

// The directories of the absolute log files named by access_log and error_log lines of a vhost
// text, in order, each once, written in their shortest form ("." and ".." resolved). "off",
// "/dev/null", relative paths and commented lines are skipped.
std::vector<std::string> vhostLogDirs(std::string_view vhostText);

// The customer whose logs `dir` holds: the name after "/var/log/tamrel-sites/" or, for vhosts of
// the earlier layout, after "/var/www/customers/", when it is a valid customer user name. `dir` is
// in the shortest form vhostLogDirs gives.
std::optional<std::string> customerOfLogDir(std::string_view dir);

}  // namespace tamrel::nginx
