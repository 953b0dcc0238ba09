// POST /api/v1/sites/:username/suspend and …/restore: the site's vhost swapped for the blocked
// page and back, inside the nginx transaction.
#include <optional>
#include <string>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/site_handler.hpp"
#include "sites/states/site_suspension.hpp"
#include "sites/states/suspended_vhost.hpp"

namespace tamrel::sites {

namespace {

// The body Suspend and Restore both take; the customer comes from the path, so only the domain is
// needed to find the vhost.
struct SiteDomainRequest {
    std::string Domain;

    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &SiteDomainRequest::Domain).domain()};
    }
};

// The checks Suspend and Restore share; their refusals carry the key "error" alone. Returns the
// domain, or nothing once answered.
std::optional<std::string> checkedDomain(http::Context& ctx, const std::string& user) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.json(400, Json{{"error", "invalid username"}});
        return std::nullopt;
    }
    // Uses bindJson and answers by hand, because bindJsonOr400 would write its own response and
    // not the body with "error" alone.
    auto bound = ctx.bindJson<SiteDomainRequest>();
    if (!bound) {
        ctx.json(400, Json{{"error", bound.error().text()}});
        return std::nullopt;
    }
    if (!patterns::matches(patterns::domainNamePattern(), bound->Domain)) {
        ctx.json(400, Json{{"error", "invalid domain"}});
        return std::nullopt;
    }
    return std::move(bound->Domain);
}

}  // namespace

// Parses the request and leaves the lock, the backup and the file change to suspendSite.
void SiteHandler::Suspend(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    auto domain = checkedDomain(ctx, user);
    // The order matters: without a domain the request is already answered, and the short circuit
    // keeps admitManagedCustomer from answering it again. A customer it turns away has been
    // answered as well, hence the bare return.
    if (!domain || !customer::admitManagedCustomer(ctx, user, state->cfg->webRoot)) return;
    // Rendered before suspendSite takes the lock, so a template failure ends in a 500 with the
    // site untouched.
    auto suspended = renderSuspendedVhost(*domain);
    if (!suspended) return ctx.json(500, Json{{"error", suspended.error().text()}});
    auto done = suspendSite(*state->cfg, user, *domain, *suspended);
    if (!done) return answerRefusal(ctx, done.error());
    ctx.envelope(200, nullptr, nullptr, "Site suspended");
}

// Goes through the same checks as Suspend but renders nothing, since the vhost to put back comes
// from the backup file.
void SiteHandler::Restore(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    auto domain = checkedDomain(ctx, user);
    if (!domain || !customer::admitManagedCustomer(ctx, user, state->cfg->webRoot)) return;
    auto done = restoreSite(*state->cfg, user, *domain);
    if (!done) return answerRefusal(ctx, done.error());
    ctx.envelope(200, nullptr, nullptr, "Site restored");
}

}  // namespace tamrel::sites
