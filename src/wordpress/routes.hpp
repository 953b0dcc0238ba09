#pragma once

namespace tamrel {

struct RouteSetup;

// Registers the routes of the WordPress toolkit.
void registerWordPressRoutes(RouteSetup& setup);

}  // namespace tamrel
