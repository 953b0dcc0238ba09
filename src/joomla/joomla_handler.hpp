#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::joomla {

// The routes of /api/v1/joomla. Every route locates its installation the same way: the path
// confined to the customer's home, and the customer one the agent manages.
class JoomlaHandler {
  public:
    explicit JoomlaHandler(const Config& cfg) : cfg_(&cfg) {}

    const Config& config() const { return *cfg_; }

    // resolveJoomlaPath under this host's WEB_ROOT.
    Result<std::string> resolvePath(std::string_view user, std::string_view documentRoot,
                                    std::string_view joomlaPath) const;

    // The installation `req` names, or nothing once the failure is answered: 400 with the path
    // error and `pathMessage`, or the refusal of an account the agent does not manage (403).
    std::optional<JoomlaSite> locate(http::Context& ctx, const JoomlaDetailsRequest& req,
                                     std::string_view pathMessage = "Ungültiger Pfad") const;

    void Install(http::Context& ctx) const;
    void Uninstall(http::Context& ctx) const;
    void GetDetails(http::Context& ctx) const;
    void UpdateCore(http::Context& ctx) const;
    void UpdateExtensions(http::Context& ctx) const;
    void ListExtensions(http::Context& ctx) const;
    void InstallExtension(http::Context& ctx) const;
    void RemoveExtension(http::Context& ctx) const;
    void ToggleExtension(http::Context& ctx) const;
    void ListTemplates(http::Context& ctx) const;
    void ActivateTemplate(http::Context& ctx) const;
    void GenerateLoginURL(http::Context& ctx) const;
    void ResetAdminPassword(http::Context& ctx) const;
    void ListUsers(http::Context& ctx) const;
    void CreateUser(http::Context& ctx) const;
    void DeleteUser(http::Context& ctx) const;
    void UpdateUserPassword(http::Context& ctx) const;
    void DBOptimize(http::Context& ctx) const;
    void ExportDB(http::Context& ctx) const;
    void ImportDB(http::Context& ctx) const;
    void MaintenanceMode(http::Context& ctx) const;
    void CacheClean(http::Context& ctx) const;
    void RunCLI(http::Context& ctx) const;
    void SecurityScan(http::Context& ctx) const;
    void Harden(http::Context& ctx) const;

  private:
    const Config* cfg_;
};

}  // namespace tamrel::joomla
