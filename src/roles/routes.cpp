/*
 * Builds the four handler objects for role set-up, updates, the agent's self-update and PHP
 * versions, and binds their methods to HTTP routes. Each handler is a shared constant object, so
 * all routes of one group use the same instance, and requests reach the configuration through the
 * pointer it holds.
 */
#include "roles/routes.hpp"

#include <memory>
#include <utility>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "roles/role_setup_handler.hpp"
#include "roles/self_update_handler.hpp"
#include "roles/system_handler.hpp"
#include "roles/update_handler.hpp"

namespace tamrel::roles {

void registerRoleRoutes(RouteSetup& setup, std::function<void()> nginxPerfTuning) {
    // The handlers store the address of `setup.cfg`, not a copy, so the configuration must live as
    // long as the routes are served. The tuning function is moved into this handler, from where
    // the apply-roles route can reach it.
    auto roleSetup = std::make_shared<const RoleSetupHandler>(
        RoleSetupHandler{.cfg = &setup.cfg, .nginxPerfTuning = std::move(nginxPerfTuning)});
    auto updates = std::make_shared<const UpdateHandler>(UpdateHandler{.cfg = &setup.cfg});
    auto selfUpdate =
        std::make_shared<const SelfUpdateHandler>(SelfUpdateHandler{.cfg = &setup.cfg});
    auto system = std::make_shared<const SystemHandler>(SystemHandler{.cfg = &setup.cfg});

    // Paths are relative to this group; the full routes begin with /api/v1.
    http::RouteGroup& api = setup.api;
    api.post("/php-versions/install", on(system, &SystemHandler::InstallPHPVersion));
    // The fixed word "available" does not collide with the ":version" parameter: the only GET
    // route with that parameter has a further "/modules" segment, and the bare ":version" path is
    // registered for DELETE.
    api.get("/php-versions/available", on(system, &SystemHandler::AvailablePHPVersions));
    api.del("/php-versions/:version", on(system, &SystemHandler::RemovePHPVersion));
    api.get("/php-versions/:version/modules", on(system, &SystemHandler::PHPModules));
    api.post("/agent/update", on(selfUpdate, &SelfUpdateHandler::Update));
    api.post("/agent/bind-mode", on(selfUpdate, &SelfUpdateHandler::SetBindMode));
    api.post("/agent/trusted-source", on(selfUpdate, &SelfUpdateHandler::SetTrustedSource));
    api.post("/agent/apply-roles", on(roleSetup, &RoleSetupHandler::ApplyRoles));
    api.post("/agent/check-roles", on(roleSetup, &RoleSetupHandler::CheckRoles));
    api.get("/agent/package-versions", on(updates, &UpdateHandler::PackageVersions));
    api.post("/agent/upgrade-packages", on(updates, &UpdateHandler::UpgradePackages));
    api.post("/agent/downgrade-packages", on(updates, &UpdateHandler::DowngradePackages));
    api.get("/agent/upgrade-log", on(updates, &UpdateHandler::UpgradeLog));
    api.post("/agent/configure-auto-updates", on(updates, &UpdateHandler::ConfigureAutoUpdates));
    api.post("/agent/php-patch", on(updates, &UpdateHandler::PatchPHP));
    api.post("/agent/php-auto-patch", on(updates, &UpdateHandler::SetPHPAutoPatch));
    api.post("/agent/apt-channel", on(updates, &UpdateHandler::SetAptChannel));
    api.get("/agent/sbom", on(updates, &UpdateHandler::GenerateSBOM));
}

}  // namespace tamrel::roles
