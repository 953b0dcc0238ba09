#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "wordpress/site/wp_cli.hpp"
#include "wordpress/site/wp_paths.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::wordpress {

// The routes of /api/v1/wordpress. Every route locates its installation the same way: the path
// confined to the customer's home, and the customer one the agent manages.
class WordPressHandler {
  public:
    explicit WordPressHandler(const Config& cfg) : cfg_(&cfg) {}

    const Config& config() const { return *cfg_; }

    // resolvePath under this host's WEB_ROOT.
    Result<std::string> resolvePath(std::string_view user, std::string_view documentRoot,
                                    std::string_view wpPath) const;

    // The installation `req` names, or nothing once the failure is answered: 400 with the path
    // error and `pathMessage`, or the refusal of an account the agent does not manage (403).
    std::optional<WPSite> locate(http::Context& ctx, const WPDetailsRequest& req,
                                 std::string_view pathMessage = "Ungültiger Pfad") const;

    // Whether sub-path installs get an nginx drop-in: WEBSERVER "nginx" or empty.
    bool servesWithNginx() const;

    void Install(http::Context& ctx) const;
    void Uninstall(http::Context& ctx) const;
    void GetDetails(http::Context& ctx) const;
    void RunWPCLI(http::Context& ctx) const;
    void UpdateCore(http::Context& ctx) const;
    void UpdatePlugins(http::Context& ctx) const;
    void UpdateThemes(http::Context& ctx) const;
    void RollbackCore(http::Context& ctx) const;
    void SearchReplace(http::Context& ctx) const;
    void DBOptimize(http::Context& ctx) const;
    void ExportDB(http::Context& ctx) const;
    void ImportDB(http::Context& ctx) const;
    void GenerateLoginURL(http::Context& ctx) const;
    void MaintenanceMode(http::Context& ctx) const;
    void DebugMode(http::Context& ctx) const;
    void EnableHideLogin(http::Context& ctx) const;
    void DisableHideLogin(http::Context& ctx) const;
    void MigrateFromBackup(http::Context& ctx) const;
    void TogglePlugin(http::Context& ctx) const;
    void InstallPlugin(http::Context& ctx) const;
    void DeletePlugin(http::Context& ctx) const;
    void UploadPlugin(http::Context& ctx) const;
    void ActivateTheme(http::Context& ctx) const;
    void InstallTheme(http::Context& ctx) const;
    void DeleteTheme(http::Context& ctx) const;
    void UploadTheme(http::Context& ctx) const;
    void ResetAdminPassword(http::Context& ctx) const;
    void RenameAdminUser(http::Context& ctx) const;
    void ListUsers(http::Context& ctx) const;
    void CreateUser(http::Context& ctx) const;
    void DeleteUser(http::Context& ctx) const;
    void UpdateUserPassword(http::Context& ctx) const;
    void VerifyChecksums(http::Context& ctx) const;
    void SecurityScan(http::Context& ctx) const;
    void Harden(http::Context& ctx) const;
    void CacheStatus(http::Context& ctx) const;
    void SetupCache(http::Context& ctx) const;
    void RemoveCache(http::Context& ctx) const;
    void FlushCache(http::Context& ctx) const;

  private:
    // Updates the plugins or themes (`kind` "plugin" or "theme") the request names, or all.
    void updateExtension(http::Context& ctx, const std::string& kind) const;
    // Installs the plugin or theme (`kind`) of a ZIP package on the server.
    void uploadExtension(http::Context& ctx, const std::string& kind) const;

    const Config* cfg_;
};

}  // namespace tamrel::wordpress
