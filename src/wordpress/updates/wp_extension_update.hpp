#pragma once

#include <string>
#include <vector>

#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"
#include "wordpress/site/wp_output.hpp"

namespace tamrel::wordpress {

// Updates the plugins or themes (`kind` "plugin" or "theme") named by `slugs`, or all of them
// when there is none, then has WordPress compute its pending updates again so the next details
// query sees them. Gives wp-cli's JSON report as it printed it; logs "wordpress extensions
// updated". A slug that is not one answers 400 "invalid slug: <slug>" before anything runs, a
// failed update 500 "<kind>-Update fehlgeschlagen".
Outcome<WPOutput> updateWPExtensions(const WPSite& site, const std::string& kind,
                                     const std::vector<std::string>& slugs);

}  // namespace tamrel::wordpress
