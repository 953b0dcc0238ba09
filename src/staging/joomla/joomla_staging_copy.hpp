#pragma once

#include <stop_token>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"
#include "staging/cms/cms_staging_clone.hpp"

namespace tamrel::staging {

// Makes a staging copy of the Joomla installation `site` at the checked `target`: the files
// copied as the customer (prepareCMSClone), then a new staging database, on which the live
// database account gets all rights, loaded from the live database through that account's own
// clients; the copy's configuration.php then names the staging database and, where it sets
// $live_site, the target URL. Then the staging vhost is published in `places.vhostDir` and the
// customer's pool widened. Nothing a failed step leaves behind is undone.
Outcome<CMSStagingCopy> cloneJoomlaStaging(const Config& cfg, const joomla::JoomlaSite& site,
                                           const CMSCloneTarget& target, std::stop_token stop,
                                           const StagingPlaces& places = {});

}  // namespace tamrel::staging
