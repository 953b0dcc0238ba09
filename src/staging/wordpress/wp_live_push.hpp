#pragma once

#include <stop_token>
#include <string>

#include "core/routes/refusal.hpp"
#include "staging/cms/cms_push_request.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::staging {

// Publishes a WordPress staging copy over the live installation `live`, for a request whose
// customer, paths and database names are checked. The databases are the ones each
// installation's wp-config.php names, reached with that installation's account: a request whose
// names differ is refused (400 "invalid db_name"). Then the live database is backed up into a
// new "<backupDir>/wp_prod_backup_<local time>.sql", the site put into maintenance mode, files
// and database copied as asked (wp-config.php and ".env" kept), the staging URL replaced by the
// live one, the cache flushed and maintenance mode left. Gives the backup's path.
Outcome<std::string> pushWordPressToLive(const wordpress::WPSite& live,
                                         const WPPushRequest& request, std::stop_token stop,
                                         const std::string& backupDir = "/tmp");

}  // namespace tamrel::staging
