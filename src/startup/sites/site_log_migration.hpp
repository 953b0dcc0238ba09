#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::startup {

// `text` with every log path of the earlier layout ("/var/www/customers/<user>/logs/…") moved to
// the customer's directory of the root-owned log tree ("/var/log/tamrel-sites/<user>/…"); each
// customer named is added to `users`.
std::string rewriteLegacyLogPaths(std::string_view text, std::set<std::string>& users);

// Start-up step: moves the site logs of a host of the earlier layout, once, without losing a
// line. The web servers and PHP-FPM opened them as root in the customer's home, through
// directories the customer could replace. For every customer named by a vhost, an Apache vhost,
// a custom-directive file or a pool of the earlier layout, and every managed customer of WEB_ROOT:
//   1. its log directory of the tree is made (sitelogs::ensureSiteLogDir) and the logs of the old
//      logs directory (one of root's, or the customer's while the configuration names it) move
//      there (renamed where the file system allows, else appended to the file of the same name),
//      while the servers still write to the files they hold open;
//   2. nginx and Apache files are rewritten in one configuration transaction (tested, reloaded,
//      or put back whole together with the moved files; with nginx stopped, as in a recovery
//      before its restart, tested only); then the pools, tested and reloaded per
//      master (a pool its master refuses is put back);
//   3. what the old files received meanwhile is appended, the old names go, and "logs" in the
//      home becomes the link to the new directory.
// Links and files with several names in an old logs directory lose their names there and are
// never read; files of other owners, and the customer's own apart from its PHP error log, stay
// (lines of the customer's making never reach the logs the fail2ban jail reads). A second run
// finds nothing to do and changes nothing.
void migrateSiteLogs(const Config& cfg);

}  // namespace tamrel::startup
