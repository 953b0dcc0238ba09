#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::staging {

// Registers the routes of the staging copies of sites, WordPress and Joomla installations.
void registerStagingRoutes(RouteSetup& setup);

}  // namespace tamrel::staging
