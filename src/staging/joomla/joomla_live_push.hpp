#pragma once

#include <stop_token>
#include <string>

#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"
#include "staging/cms/cms_push_request.hpp"

namespace tamrel::staging {

// Publishes a Joomla staging copy over the live installation `live`, for a request whose
// customer, paths and database names are checked. The databases are the ones each
// installation's configuration.php names, reached with that installation's account: a request
// whose names differ is refused (400 "invalid db_name"). Then the live database is backed up
// into a new "<backupDir>/joomla_prod_backup_<local time>.sql", the site taken offline through
// its configuration.php, files and database copied as asked (configuration.php and ".env" kept),
// the staging URL replaced by the live one in the params of the extensions, menu and modules
// tables, the site put online and its cache cleaned. Gives the backup's path.
Outcome<std::string> pushJoomlaToLive(const joomla::JoomlaSite& live,
                                      const JoomlaPushRequest& request, std::stop_token stop,
                                      const std::string& backupDir = "/tmp");

}  // namespace tamrel::staging
