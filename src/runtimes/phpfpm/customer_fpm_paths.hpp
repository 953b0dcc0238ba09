#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// Where a customer's own PHP-FPM master keeps its files, and the names of the masters' units.

// True for a user name the own-master operations act on: a customer user name (the shared
// pattern), so it is never empty and holds no "/", "." or "\" and can stand in a path.
bool acceptableFPMUser(std::string_view user);

// "<agentpaths::customerFPMRoot()>/<user>", holding pool.conf and php-fpm.conf.
std::string customerFPMDir(std::string_view user);
std::string customerFPMPoolPath(std::string_view user);
std::string customerFPMMasterConfPath(std::string_view user);
std::string customerFPMRunDir(std::string_view user);  // "/run/tamrel/<user>"
std::string customerFPMLogDir(std::string_view user);  // "/var/log/tamrel/<user>"

inline constexpr std::string_view customerPHPVersionDir = "/var/lib/tamrel/customer-php-version";
// The marker naming the PHP branch the customer's master runs.
std::string customerPHPVersionMarker(std::string_view user);
// The marker's content without surrounding white space, or "" when it cannot be read.
std::string customerPHPVersion(std::string_view user);

// The unit of the customer's own master: an instance of "tamrel-phpfpm@.service" named by the
// user name escaped as systemd escapes it, the same escaping the customer's slice unit carries, so
// the template's "tamrel-%i.slice" is the customer's slice (customerSliceName) and its "%I" the
// plain user name.
std::string customerFPMUnit(std::string_view user);

// "php<version>-fpm.service", the distribution's master of a PHP branch.
std::string sharedFPMUnit(std::string_view version);

// The customer's pool file: its own master's pool.conf once that file exists, whatever the state
// of the unit; else its pool file in `sharedPoolDir` (poolFilePath).
std::string CustomerPoolPath(std::string_view user, std::string_view sharedPoolDir);

}  // namespace tamrel::runtimes
