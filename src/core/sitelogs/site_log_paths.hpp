#pragma once

#include <string>
#include <string_view>

namespace tamrel::sitelogs {

// Where the web servers and PHP-FPM write the logs of the customers' sites. nginx, Apache and the
// PHP-FPM masters open these files as root, so every component of their paths belongs to root:
// a customer can replace nothing on the way, and no link of theirs is ever followed. The customer
// reads its own directory through its group and through the link "logs" in its home.

// "/var/log/tamrel-sites": root:root 0711 (customers pass through, but cannot list it).
inline constexpr std::string_view siteLogsRoot = "/var/log/tamrel-sites";

// "/var/log/tamrel-sites/<user>": root:<the customer's group> 0750. `root` stands in for
// siteLogsRoot where a test keeps the tree in a directory of its own.
std::string siteLogDir(std::string_view user, std::string_view root = siteLogsRoot);

// "/var/log/tamrel-sites/<user>/<name>", for one of the customer's logs.
std::string siteLogFile(std::string_view user, std::string_view name,
                        std::string_view root = siteLogsRoot);

// The glob of every site's current access log, "/var/log/tamrel-sites/*/*.access.log".
std::string allAccessLogsGlob();

// The PHP logs of a customer's pool: the error log that the pool's workers write as the customer,
// and the slow log that the master writes as root.
inline constexpr std::string_view phpErrorLogName = "php_errors.log";
inline constexpr std::string_view phpSlowLogName = "php_slow.log";

// "/var/www/customers/<user>/logs", where the logs were written before they moved to
// siteLogDir(user): the customer could replace that directory, so nothing opens a log there.
std::string legacyLogDir(std::string_view user);

// The name of the link in a customer's home that shows siteLogDir(user): "logs".
inline constexpr std::string_view homeLogsLinkName = "logs";

}  // namespace tamrel::sitelogs
