#include "cms/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::cms {

void registerCmsRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    api.post("/prestashop", pending("PrestaShopHandler::Install"));
    api.post("/prestashop/scan", pending("PrestaShopHandler::Scan"));
    api.post("/prestashop/details", pending("PrestaShopHandler::Details"));
    api.post("/prestashop/modules/list", pending("PrestaShopHandler::Modules"));
    api.post("/prestashop/autologin", pending("PrestaShopHandler::AutoLogin"));
    api.post("/prestashop/delete", pending("PrestaShopHandler::Delete"));

    auto joomla = api.group("/joomla");
    joomla.post("", pending("JoomlaHandler::Install"));
    joomla.del("", pending("JoomlaHandler::Uninstall"));
    joomla.post("/details", pending("JoomlaHandler::GetDetails"));
    joomla.post("/update-core", pending("JoomlaHandler::UpdateCore"));
    joomla.post("/update-extensions", pending("JoomlaHandler::UpdateExtensions"));
    joomla.post("/autologin", pending("JoomlaHandler::GenerateLoginURL"));
    joomla.post("/extension/list", pending("JoomlaHandler::ListExtensions"));
    joomla.post("/extension/install", pending("JoomlaHandler::InstallExtension"));
    joomla.post("/extension/remove", pending("JoomlaHandler::RemoveExtension"));
    joomla.post("/extension/toggle", pending("JoomlaHandler::ToggleExtension"));
    joomla.post("/template/list", pending("JoomlaHandler::ListTemplates"));
    joomla.post("/template/activate", pending("JoomlaHandler::ActivateTemplate"));
    joomla.post("/reset-password", pending("JoomlaHandler::ResetAdminPassword"));
    joomla.post("/db-optimize", pending("JoomlaHandler::DBOptimize"));
    joomla.post("/export-db", pending("JoomlaHandler::ExportDB"));
    joomla.post("/db-import", pending("JoomlaHandler::ImportDB"));
    joomla.post("/maintenance-mode", pending("JoomlaHandler::MaintenanceMode"));
    joomla.post("/cache-clean", pending("JoomlaHandler::CacheClean"));
    joomla.post("/security-scan", pending("JoomlaHandler::SecurityScan"));
    joomla.post("/harden", pending("JoomlaHandler::Harden"));
    joomla.post("/users", pending("JoomlaHandler::ListUsers"));
    joomla.post("/users/create", pending("JoomlaHandler::CreateUser"));
    joomla.post("/users/delete", pending("JoomlaHandler::DeleteUser"));
    joomla.post("/users/update-password", pending("JoomlaHandler::UpdateUserPassword"));
    joomla.post("/cli", pending("JoomlaHandler::RunCLI"));
}

}  // namespace tamrel::cms
