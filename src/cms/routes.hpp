#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::cms {

// Registers the routes of the Joomla and PrestaShop toolkits.
void registerCmsRoutes(RouteSetup& setup);

}  // namespace tamrel::cms
