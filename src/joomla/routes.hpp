#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::joomla {

// Registers the routes of /api/v1/joomla.
void registerJoomlaRoutes(RouteSetup& setup);

}  // namespace tamrel::joomla
