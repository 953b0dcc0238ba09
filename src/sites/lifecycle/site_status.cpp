/*
 * Answers two read-only requests about a customer's site, the full status and the disk usage
 * alone. Both handlers pass the user name through the same gate and stop when it says no, then
 * read the values afresh from the host. No lock is taken here, so a report made during a creation
 * or deletion can show a half-made site.
 */
#include "sites/lifecycle/site_status.hpp"

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/accounts/customer_files.hpp"
#include "sites/lifecycle/dir_size.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

namespace {

// A report of a customer whose account is gone still answers; a system account never does.
bool validSiteUsername(http::Context& ctx, const std::string& user, const Config& cfg) {
    // False means the refusal has already been sent, so a caller must return without answering
    // again.
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Username contains invalid characters");
        return false;
    }
    return customer::admitManagedCustomer(ctx, user, cfg.webRoot, customer::MissingAccount::allow);
}

}  // namespace

SiteStatus readSiteStatus(const Config& cfg, const std::string& user) {
    SiteStatus status{.Username = user,
                      .HomeDir = customer::managedCustomerHome(cfg.webRoot, user)};
    // Without a branch the pool stays reported as inactive, with an empty version.
    if (auto branch = runtimes::sharedPoolBranch(cfg, user)) {
        status.PoolActive = true;
        status.PoolPHPVersion = *branch;
    }
    std::vector<std::string> vhosts = customerVhostFiles(cfg, user, false);
    // The flag is read before the list is moved away.
    status.VhostPresent = !vhosts.empty();
    if (!vhosts.empty()) status.VhostFiles = std::move(vhosts);
    status.DiskUsageBytes = dirSize(status.HomeDir);
    return status;
}

void SiteHandler::Status(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validSiteUsername(ctx, user, *state->cfg)) return;
    ctx.envelope(200, toJson(readSiteStatus(*state->cfg, user)), nullptr, "OK");
}

void SiteHandler::DiskUsage(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validSiteUsername(ctx, user, *state->cfg)) return;
    // This is the same measure as DiskUsageBytes in the status, without the pool and vhost
    // lookups.
    ctx.envelope(200,
                 Json{{"bytes", dirSize(customer::managedCustomerHome(state->cfg->webRoot, user))}},
                 nullptr, "OK");
}

}  // namespace tamrel::sites
