#pragma once

namespace tamrel {

struct RouteSetup;

// Registers the routes of the Joomla and PrestaShop toolkits.
void registerCmsRoutes(RouteSetup& setup);

}  // namespace tamrel
