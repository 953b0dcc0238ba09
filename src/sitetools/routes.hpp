#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::sitetools {

// Registers the routes of the site tools and web settings: site command line, diagnostics, export
// and import, file manager, global nginx settings, error documents, directory protection,
// statistics, traffic, screenshots, orphans.
void registerSiteToolRoutes(RouteSetup& setup);

}  // namespace tamrel::sitetools
