#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::wordpress {

// Registers the routes of the WordPress toolkit.
void registerWordPressRoutes(RouteSetup& setup);

}  // namespace tamrel::wordpress
