/*
 * Binds the paths of the Joomla API to methods of one JoomlaHandler, after starting the driver
 * that restores passwords changed for a one-time login.
 */
#include "joomla/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/login/joomla_login_restore.hpp"

namespace tamrel::joomla {

void registerJoomlaRoutes(RouteSetup& setup) {
    auto joomla = setup.api.group("/joomla");
    // Built once from the configuration and shared by the routes below, which need it after this
    // function has returned. It is const, so only const methods can be bound, and a handler cannot
    // keep the state of a request in a plain member.
    auto handler = std::make_shared<const JoomlaHandler>(setup.cfg);
    // The one-time login's password restores fall due while the agent runs.
    startJoomlaRestoreDriver();
    // The empty path is the group's own address: installing and uninstalling share it and are told
    // apart by the HTTP method alone.
    joomla.post("", on(handler, &JoomlaHandler::Install));
    joomla.del("", on(handler, &JoomlaHandler::Uninstall));
    joomla.post("/details", on(handler, &JoomlaHandler::GetDetails));
    joomla.post("/update-core", on(handler, &JoomlaHandler::UpdateCore));
    joomla.post("/update-extensions", on(handler, &JoomlaHandler::UpdateExtensions));
    joomla.post("/autologin", on(handler, &JoomlaHandler::GenerateLoginURL));
    joomla.post("/extension/list", on(handler, &JoomlaHandler::ListExtensions));
    joomla.post("/extension/install", on(handler, &JoomlaHandler::InstallExtension));
    joomla.post("/extension/remove", on(handler, &JoomlaHandler::RemoveExtension));
    joomla.post("/extension/toggle", on(handler, &JoomlaHandler::ToggleExtension));
    joomla.post("/template/list", on(handler, &JoomlaHandler::ListTemplates));
    joomla.post("/template/activate", on(handler, &JoomlaHandler::ActivateTemplate));
    joomla.post("/reset-password", on(handler, &JoomlaHandler::ResetAdminPassword));
    joomla.post("/db-optimize", on(handler, &JoomlaHandler::DBOptimize));
    joomla.post("/export-db", on(handler, &JoomlaHandler::ExportDB));
    joomla.post("/db-import", on(handler, &JoomlaHandler::ImportDB));
    joomla.post("/maintenance-mode", on(handler, &JoomlaHandler::MaintenanceMode));
    joomla.post("/cache-clean", on(handler, &JoomlaHandler::CacheClean));
    // Changes nothing on the site, yet is a POST, because its handler takes the user name and the
    // paths from a JSON body.
    joomla.post("/security-scan", on(handler, &JoomlaHandler::SecurityScan));
    joomla.post("/harden", on(handler, &JoomlaHandler::Harden));
    joomla.post("/users", on(handler, &JoomlaHandler::ListUsers));
    joomla.post("/users/create", on(handler, &JoomlaHandler::CreateUser));
    joomla.post("/users/delete", on(handler, &JoomlaHandler::DeleteUser));
    joomla.post("/users/update-password", on(handler, &JoomlaHandler::UpdateUserPassword));
    joomla.post("/cli", on(handler, &JoomlaHandler::RunCLI));
}

}  // namespace tamrel::joomla
