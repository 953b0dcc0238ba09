#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"
#include "wordpress/site/wp_output.hpp"

namespace tamrel::wordpress {

// Replaces `oldUrl` by `newUrl` in every table, serialized values included, and gives wp-cli's
// report of the changed tables; logs "wordpress search-replace completed". A URL beginning with
// "-" (wp-cli would read it as an option; --exec runs PHP) answers 400 "invalid old_url" or
// "invalid new_url" before anything runs, a failure 500 "Search-Replace fehlgeschlagen".
Outcome<WPOutput> searchReplaceWPUrls(const WPSite& site, const std::string& oldUrl,
                                      const std::string& newUrl);

// Optimizes the installation's database tables and gives wp-cli's report; logs "wordpress db
// optimized". Fails with wp-cli's error.
Result<WPOutput> optimizeWPDatabase(const WPSite& site);

// Hands the SQL dump of the database to `sink` piece by piece as wp-cli writes it, until `stop`.
Result<void> exportWPDatabase(const WPSite& site, const std::function<bool(std::string_view)>& sink,
                              std::stop_token stop);

// Imports the dump at `sqlPath`, an absolute path the customer can see (else 400 "SQL file not
// found"): the database is exported into the customer's own temporary directory first (a failed
// export does not stop the import), and after the import the customer removes both files. A
// failed import answers 500 "DB-Import fehlgeschlagen" and keeps both.
Outcome<void> importWPDatabase(const WPSite& site, const std::string& sqlPath);

}  // namespace tamrel::wordpress
