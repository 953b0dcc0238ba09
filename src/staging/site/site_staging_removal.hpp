#pragma once

#include <stop_token>
#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "staging/site/site_staging_request.hpp"

namespace tamrel::staging {

// Removes a site's staging copy, run for a request whose customer and staging path are checked.
// Every entry whose names are database names is checked first (403 "Datenbank nicht erlaubt"
// with the reason for one the delete must not touch, before anything is removed). Then the vhost
// (only a staging vhost of this customer), the databases and the staging directory beneath
// `home` (the staging home when empty) are removed; their failures are logged, not answered.
Outcome<void> removeSiteStaging(const Config& cfg, const DeleteStagingRequest& request,
                                std::stop_token stop, const std::string& home = {});

}  // namespace tamrel::staging
