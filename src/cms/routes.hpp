#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::cms {

// Registers the routes of the Joomla toolkit.
void registerCmsRoutes(RouteSetup& setup);

}  // namespace tamrel::cms
