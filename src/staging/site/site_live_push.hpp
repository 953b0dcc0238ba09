#pragma once

#include <ctime>
#include <stop_token>
#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "staging/site/site_staging_request.hpp"

namespace tamrel::staging {

// Overwrites a site's production root with its staging copy, run for a request whose customer
// and paths are checked. With include_db, every entry whose names are database names is first
// checked (403 "Datenbank nicht erlaubt" with the reason for a database the push must not
// touch). Then a snapshot of production goes into a new directory ".tamrel-prepush/<unix time>"
// of `home` (the staging home when empty), the time being `now`: production's files, and a dump
// of each pushed production database. Only then are the files copied over as the customer (".env",
// "wp-config.php" and "configuration.php" are neither copied nor deleted) and the databases
// pushed. Gives the snapshot directory; each step's failure answers as the route does.
Outcome<std::string> pushStagingToLive(const Config& cfg, const PushLiveRequest& request,
                                       std::stop_token stop, const std::string& home = {},
                                       std::time_t now = std::time(nullptr));

}  // namespace tamrel::staging
