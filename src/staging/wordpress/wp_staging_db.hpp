#pragma once

#include <string>

#include "core/error/error.hpp"
#include "staging/databases/app_database.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::staging {

// The database an installation's wp-config.php names, read by wp-cli as the customer
// ("config get" DB_NAME, DB_USER, DB_PASSWORD). Fails when one cannot be read, or when the name
// is not of dbNamePattern or the user not of dbUserPattern ("invalid DB_NAME in wp-config.php").
Result<AppDatabase> wpDatabaseOf(const wordpress::WPSite& site);

}  // namespace tamrel::staging
