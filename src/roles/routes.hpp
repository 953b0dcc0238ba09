#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::roles {

// Registers the routes of the server roles and software lifecycle: role application, package
// upgrades, PHP branches, the APT channel, the SBOM, the self-update.
void registerRoleRoutes(RouteSetup& setup);

}  // namespace tamrel::roles
