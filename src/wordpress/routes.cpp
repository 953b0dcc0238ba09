#include "wordpress/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

void registerWordPressRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    auto wordpress = api.group("/wordpress");
    auto handler = std::make_shared<const WordPressHandler>(setup.cfg);
    wordpress.post("", on(handler, &WordPressHandler::Install));
    wordpress.del("", on(handler, &WordPressHandler::Uninstall));
    wordpress.post("/details", on(handler, &WordPressHandler::GetDetails));
    wordpress.post("/update-core", on(handler, &WordPressHandler::UpdateCore));
    wordpress.post("/update-plugins", on(handler, &WordPressHandler::UpdatePlugins));
    wordpress.post("/update-themes", on(handler, &WordPressHandler::UpdateThemes));
    wordpress.post("/autologin", on(handler, &WordPressHandler::GenerateLoginURL));
    wordpress.post("/search-replace", on(handler, &WordPressHandler::SearchReplace));
    wordpress.post("/migrate", on(handler, &WordPressHandler::MigrateFromBackup));
    wordpress.post("/plugin/toggle", pending("WordPressHandler::TogglePlugin"));
    wordpress.post("/plugin/install", pending("WordPressHandler::InstallPlugin"));
    wordpress.post("/plugin/delete", pending("WordPressHandler::DeletePlugin"));
    wordpress.post("/theme/activate", pending("WordPressHandler::ActivateTheme"));
    wordpress.post("/theme/install", pending("WordPressHandler::InstallTheme"));
    wordpress.post("/theme/delete", pending("WordPressHandler::DeleteTheme"));
    wordpress.post("/reset-password", pending("WordPressHandler::ResetAdminPassword"));
    wordpress.post("/rename-admin", pending("WordPressHandler::RenameAdminUser"));
    wordpress.post("/hide-login/enable", on(handler, &WordPressHandler::EnableHideLogin));
    wordpress.post("/hide-login/disable", on(handler, &WordPressHandler::DisableHideLogin));
    wordpress.post("/db-optimize", on(handler, &WordPressHandler::DBOptimize));
    wordpress.post("/export-db", on(handler, &WordPressHandler::ExportDB));
    wordpress.post("/db-import", on(handler, &WordPressHandler::ImportDB));
    wordpress.post("/verify-checksums", pending("WordPressHandler::VerifyChecksums"));
    wordpress.post("/security-scan", pending("WordPressHandler::SecurityScan"));
    wordpress.post("/harden", pending("WordPressHandler::Harden"));
    wordpress.post("/maintenance-mode", on(handler, &WordPressHandler::MaintenanceMode));
    wordpress.post("/debug-mode", on(handler, &WordPressHandler::DebugMode));
    wordpress.post("/plugin/upload", pending("WordPressHandler::UploadPlugin"));
    wordpress.post("/theme/upload", pending("WordPressHandler::UploadTheme"));
    wordpress.post("/users", pending("WordPressHandler::ListUsers"));
    wordpress.post("/users/create", pending("WordPressHandler::CreateUser"));
    wordpress.post("/users/delete", pending("WordPressHandler::DeleteUser"));
    wordpress.post("/users/update-password", pending("WordPressHandler::UpdateUserPassword"));
    wordpress.post("/cache-status", pending("WordPressHandler::CacheStatus"));
    wordpress.post("/cache-setup", pending("WordPressHandler::SetupCache"));
    wordpress.post("/cache-remove", pending("WordPressHandler::RemoveCache"));
    wordpress.post("/cache-flush", pending("WordPressHandler::FlushCache"));
    wordpress.post("/wp-cli", on(handler, &WordPressHandler::RunWPCLI));
    wordpress.post("/rollback-core", on(handler, &WordPressHandler::RollbackCore));
}

}  // namespace tamrel::wordpress
