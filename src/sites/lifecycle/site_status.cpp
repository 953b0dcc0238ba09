#include "core/customer/managed_customer.hpp"
#include "core/fs/file_exists.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/accounts/customer_files.hpp"
#include "sites/lifecycle/dir_size.hpp"
#include "sites/lifecycle/shared_pool_branches.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

namespace {

bool validSiteUsername(http::Context& ctx, const std::string& user) {
    if (patterns::matches(patterns::customerUsernamePattern(), user)) return true;
    ctx.envelope(400, nullptr, "invalid username", "Username contains invalid characters");
    return false;
}

}  // namespace

void SiteHandler::Status(http::Context& ctx) const {
    const Config& cfg = *state->cfg;
    const std::string user(ctx.param("username"));
    if (!validSiteUsername(ctx, user)) return;

    std::string poolVersion;
    for (std::string_view version : sharedPoolBranches) {
        if (fs::fileExists(sharedPoolPath(cfg, version, user))) {
            poolVersion = version;
            break;
        }
    }
    std::vector<std::string> vhosts = customerVhostFiles(cfg, user, false);
    const std::string home = customer::managedCustomerHome(cfg.webRoot, user);
    ctx.envelope(200,
                 Json{{"username", user},
                      {"webserver", "nginx"},
                      {"phpfpm_pool_active", !poolVersion.empty()},
                      {"phpfpm_php_version", poolVersion},
                      {"nginx_vhost_present", !vhosts.empty()},
                      {"nginx_configs", vhosts.empty() ? Json(nullptr) : Json(vhosts)},
                      {"disk_usage_bytes", dirSize(home)},
                      {"home_dir", home}},
                 nullptr, "OK");
}

void SiteHandler::DiskUsage(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validSiteUsername(ctx, user)) return;
    ctx.envelope(200,
                 Json{{"bytes", dirSize(customer::managedCustomerHome(state->cfg->webRoot, user))}},
                 nullptr, "OK");
}

}  // namespace tamrel::sites
