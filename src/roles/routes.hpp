#pragma once

#include <functional>

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::roles {

// Registers the routes of the server roles and software lifecycle: role application, package
// upgrades, PHP branches, the APT channel, the SBOM, the self-update. `nginxPerfTuning` is the
// start-up's nginx performance tuning, which the web role's set-up runs last (may be empty).
void registerRoleRoutes(RouteSetup& setup, std::function<void()> nginxPerfTuning);

}  // namespace tamrel::roles
