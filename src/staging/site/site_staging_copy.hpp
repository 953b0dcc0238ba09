#pragma once

#include <stop_token>
#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "staging/site/site_staging_request.hpp"

namespace tamrel::staging {

// Makes a site's staging copy, run for a request whose customer, paths, PHP version and vhost
// values are checked. Every entry whose names are database names is checked first (403
// "Datenbank nicht erlaubt" with the reason; 409 for a staging database or account that is
// another's, stagingDatabaseConflict) and the staging domain's vhost must be free for this
// customer (409); then the staging directory is made beneath `home` (the staging home when
// empty), production's files copied into it as the customer, the databases cloned, the copy's
// .env rewritten, the vhost published and the customer's pool widened to the home. A failed
// step after the directory was made undoes what the request made. Gives the vhost's path.
Outcome<std::string> cloneSiteStaging(const Config& cfg, const CloneStagingRequest& request,
                                      std::stop_token stop, const std::string& home = {});

}  // namespace tamrel::staging
