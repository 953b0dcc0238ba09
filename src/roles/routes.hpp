#pragma once

namespace tamrel {

struct RouteSetup;

// Registers the routes of the server roles and software lifecycle: role application, package
// upgrades, PHP branches, the APT channel, the SBOM, the self-update.
void registerRoleRoutes(RouteSetup& setup);

}  // namespace tamrel
