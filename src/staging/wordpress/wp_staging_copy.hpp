#pragma once

#include <stop_token>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "staging/cms/cms_staging_clone.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::staging {

// Makes a staging copy of the WordPress installation `site` at the checked `target`: the files
// copied as the customer (prepareCMSClone), then a new staging database, on which the live
// DB_USER gets all rights, loaded by wp-cli from an export of the live database (the dump lies
// in the customer's private temporary directory under a name no one can guess, and is removed
// again), the copy's DB_NAME pointed at it and the live site URL replaced by the target URL in
// it; then the staging vhost published in `places.vhostDir` and the customer's pool widened.
// Nothing a failed step leaves behind is undone.
Outcome<CMSStagingCopy> cloneWordPressStaging(const Config& cfg, const wordpress::WPSite& site,
                                              const CMSCloneTarget& target, std::stop_token stop,
                                              const StagingPlaces& places = {});

}  // namespace tamrel::staging
