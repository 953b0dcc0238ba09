#include "roles/routes.hpp"

#include <memory>
#include <utility>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "roles/role_setup_handler.hpp"
#include "roles/system_handler.hpp"
#include "roles/update_handler.hpp"

namespace tamrel::roles {

void registerRoleRoutes(RouteSetup& setup, std::function<void()> nginxPerfTuning) {
    auto roleSetup = std::make_shared<const RoleSetupHandler>(
        RoleSetupHandler{.nginxPerfTuning = std::move(nginxPerfTuning)});
    auto updates = std::make_shared<const UpdateHandler>();
    auto system = std::make_shared<const SystemHandler>(SystemHandler{.cfg = &setup.cfg});

    http::RouteGroup& api = setup.api;
    api.post("/php-versions/install", on(system, &SystemHandler::InstallPHPVersion));
    api.get("/php-versions/available", on(system, &SystemHandler::AvailablePHPVersions));
    api.del("/php-versions/:version", on(system, &SystemHandler::RemovePHPVersion));
    api.get("/php-versions/:version/modules", on(system, &SystemHandler::PHPModules));
    api.post("/agent/update", pending("SelfUpdateHandler::Update"));
    api.post("/agent/bind-mode", pending("SelfUpdateHandler::SetBindMode"));
    api.post("/agent/trusted-source", pending("SelfUpdateHandler::SetTrustedSource"));
    api.post("/agent/apply-roles", on(roleSetup, &RoleSetupHandler::ApplyRoles));
    api.post("/agent/check-roles", on(roleSetup, &RoleSetupHandler::CheckRoles));
    api.get("/agent/package-versions", pending("UpdateHandler::PackageVersions"));
    api.post("/agent/upgrade-packages", pending("UpdateHandler::UpgradePackages"));
    api.post("/agent/downgrade-packages", pending("UpdateHandler::DowngradePackages"));
    api.get("/agent/upgrade-log", pending("UpdateHandler::UpgradeLog"));
    api.post("/agent/configure-auto-updates", pending("UpdateHandler::ConfigureAutoUpdates"));
    api.post("/agent/php-patch", pending("UpdateHandler::PatchPHP"));
    api.post("/agent/php-auto-patch", pending("UpdateHandler::SetPHPAutoPatch"));
    api.post("/agent/apt-channel", pending("UpdateHandler::SetAptChannel"));
    api.get("/agent/sbom", on(updates, &UpdateHandler::GenerateSBOM));
}

}  // namespace tamrel::roles
