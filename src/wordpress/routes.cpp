/*
 * Binds the HTTP paths of the WordPress toolkit to the methods of one WordPressHandler. The routes
 * hang in a group below the API's own group, so a path given here is only the last part of the
 * address. No work on a site happens here: a request reaches its method through the binding that
 * on() makes, and the method reads the body and writes the answer.
 */
#include "wordpress/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

// Has to run while the routes are being set up, since it needs the API group and the configuration
// that setup carries.
void registerWordPressRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // The group puts "/wordpress" in front of each path below: "/details" is served as
    // "/wordpress/details" under the API group's prefix.
    auto wordpress = api.group("/wordpress");
    // One handler serves all routes of the group. It is const, so a method bound here has to be
    // const as well, and what belongs to a single request must live in that method and not in a
    // member.
    auto handler = std::make_shared<const WordPressHandler>(setup.cfg);
    // The empty path is the group's own address. Install and uninstall share it and differ only by
    // the HTTP method, POST or DELETE.
    wordpress.post("", on(handler, &WordPressHandler::Install));
    wordpress.del("", on(handler, &WordPressHandler::Uninstall));
    wordpress.post("/details", on(handler, &WordPressHandler::GetDetails));
    wordpress.post("/update-core", on(handler, &WordPressHandler::UpdateCore));
    wordpress.post("/update-plugins", on(handler, &WordPressHandler::UpdatePlugins));
    wordpress.post("/update-themes", on(handler, &WordPressHandler::UpdateThemes));
    wordpress.post("/autologin", on(handler, &WordPressHandler::GenerateLoginURL));
    wordpress.post("/search-replace", on(handler, &WordPressHandler::SearchReplace));
    wordpress.post("/migrate", on(handler, &WordPressHandler::MigrateFromBackup));
    wordpress.post("/plugin/toggle", on(handler, &WordPressHandler::TogglePlugin));
    wordpress.post("/plugin/install", on(handler, &WordPressHandler::InstallPlugin));
    wordpress.post("/plugin/delete", on(handler, &WordPressHandler::DeletePlugin));
    wordpress.post("/theme/activate", on(handler, &WordPressHandler::ActivateTheme));
    wordpress.post("/theme/install", on(handler, &WordPressHandler::InstallTheme));
    wordpress.post("/theme/delete", on(handler, &WordPressHandler::DeleteTheme));
    wordpress.post("/reset-password", on(handler, &WordPressHandler::ResetAdminPassword));
    wordpress.post("/rename-admin", on(handler, &WordPressHandler::RenameAdminUser));
    wordpress.post("/hide-login/enable", on(handler, &WordPressHandler::EnableHideLogin));
    wordpress.post("/hide-login/disable", on(handler, &WordPressHandler::DisableHideLogin));
    wordpress.post("/db-optimize", on(handler, &WordPressHandler::DBOptimize));
    wordpress.post("/export-db", on(handler, &WordPressHandler::ExportDB));
    wordpress.post("/db-import", on(handler, &WordPressHandler::ImportDB));
    // A failed check is still a 200 answer here; the caller has to look at "passed" in the report.
    wordpress.post("/verify-checksums", on(handler, &WordPressHandler::VerifyChecksums));
    wordpress.post("/security-scan", on(handler, &WordPressHandler::SecurityScan));
    // Takes a list of actions in one request, and a single failing action shows in the answer's
    // "errors", not in its status.
    wordpress.post("/harden", on(handler, &WordPressHandler::Harden));
    wordpress.post("/maintenance-mode", on(handler, &WordPressHandler::MaintenanceMode));
    wordpress.post("/debug-mode", on(handler, &WordPressHandler::DebugMode));
    wordpress.post("/plugin/upload", on(handler, &WordPressHandler::UploadPlugin));
    wordpress.post("/theme/upload", on(handler, &WordPressHandler::UploadTheme));
    wordpress.post("/users", on(handler, &WordPressHandler::ListUsers));
    wordpress.post("/users/create", on(handler, &WordPressHandler::CreateUser));
    wordpress.post("/users/delete", on(handler, &WordPressHandler::DeleteUser));
    wordpress.post("/users/update-password", on(handler, &WordPressHandler::UpdateUserPassword));
    wordpress.post("/cache-status", on(handler, &WordPressHandler::CacheStatus));
    wordpress.post("/cache-setup", on(handler, &WordPressHandler::SetupCache));
    wordpress.post("/cache-remove", on(handler, &WordPressHandler::RemoveCache));
    wordpress.post("/cache-flush", on(handler, &WordPressHandler::FlushCache));
    wordpress.post("/wp-cli", on(handler, &WordPressHandler::RunWPCLI));
    wordpress.post("/rollback-core", on(handler, &WordPressHandler::RollbackCore));
}

}  // namespace tamrel::wordpress
