// DELETE /api/v1/sites/:username/vhost/:domain: one site vhost goes, everything else of the site
// stays.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/vhosts/foreign_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

void SiteHandler::RemoveVhost(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    const std::string domain(ctx.param("domain"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user) ||
        !patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid parameters", "");
    }
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }
    const std::string vhost = siteVhostPath(*state->cfg, user, domain);
    if (auto foreign = foreignVhostFile({vhost, vhost + ".disabled"}, user)) {
        return ctx.envelope(409, nullptr, fmt::format("{} belongs to another customer", *foreign),
                            "Vhost belongs to another customer");
    }

    auto done = applyNginxChange(
        *state->cfg, fmt::format("remove-vhost {} {}", user, domain), [&]() -> Result<void> {
            if (::unlink(vhost.c_str()) != 0 && errno != ENOENT) {
                return fail(
                    fmt::format("remove vhost: remove {}: {}", vhost, std::strerror(errno)));
            }
            ::unlink((vhost + ".disabled").c_str());
            return {};
        });
    if (!done) {
        logError("remove-vhost failed (rolled back)",
                 {{"username", user}, {"domain", domain}, {"error", done.error()}});
        return ctx.envelope(500, nullptr, done.error().text(),
                            "Vhost-Entfernung abgebrochen — nginx zurückgerollt");
    }
    logInfo("vhost removed (files kept)", {{"username", user}, {"domain", domain}});
    ctx.envelope(200, nullptr, nullptr, "Vhost removed");
}

}  // namespace tamrel::sites
