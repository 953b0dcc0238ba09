#pragma once

namespace tamrel {

struct RouteSetup;

// Registers the agent's own routes: the health and version answers, the nginx test and reload,
// and the AppArmor status routes.
void registerCoreRoutes(RouteSetup& setup);

}  // namespace tamrel
