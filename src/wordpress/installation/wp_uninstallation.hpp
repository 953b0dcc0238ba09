#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// Removes the WordPress core entries (the 22 names of a WordPress tree, wp-content with all
// uploads among them) from the installation at `site`, each on its own: a failure logs "failed to
// remove wp file" and the next follows. The installation directory is opened from the customer's
// home under cfg.webRoot without following a link, so a link the customer placed on the way leads
// root nowhere; the directory itself, the customer's other files and the database stay. With
// `subPathDropin` the nginx drop-in of `wpPath` in `dropinDir` goes too, and only when a file
// went is the web server reloaded (a failure logs "webserver reload after wordpress dropin
// removal failed"). Logs "wordpress uninstalled"; nothing fails the removal.
void uninstallWP(const Config& cfg, const WPSite& site, const std::string& wpPath,
                 bool subPathDropin, std::string_view dropinDir = nginx::wordpressDir());

}  // namespace tamrel::wordpress
