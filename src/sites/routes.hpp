#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::sites {

// Registers the routes of the sites and virtual hosts: site life cycle, redirect and staging
// vhosts, custom nginx directives, .htaccess import, installed PHP versions.
void registerSiteRoutes(RouteSetup& setup);

}  // namespace tamrel::sites
