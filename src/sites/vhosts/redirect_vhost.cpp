// POST /api/v1/redirect-vhost and DELETE /api/v1/redirect-vhost/:domain: a domain that answers
// every request with a redirect to one target, in the fixed nginx directories.
#include <string>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/redirect_vhost_changes.hpp"

namespace tamrel::sites {

// Everything that can be refused with 400 (body, domain, then aliases and target) is settled
// before createRedirectVhost is called, so a malformed request changes no file.
void SiteHandler::CreateRedirectVhost(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<CreateRedirectVhostRequest>("Ungültige Anfrage");
    if (!bound) return;
    const CreateRedirectVhostRequest& r = *bound;
    // The domain becomes a file name in two nginx directories and part of the transaction's label,
    // so it has to match the pattern first.
    if (!patterns::matches(patterns::domainNamePattern(), r.Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (auto ok = checkRedirectValues(r); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Ungültige Anfrage");
    }
    if (auto done = createRedirectVhost(*state, r); !done) return answerRefusal(ctx, done.error());
    ctx.envelope(200, Json{{"domain", r.Domain}}, nullptr, "Redirect-Vhost erstellt");
}

void SiteHandler::DeleteRedirectVhost(http::Context& ctx) const {
    const std::string domain(ctx.param("domain"));
    // The domain comes from the URL here, and deleteRedirectVhost builds from it the paths it
    // unlinks, so the pattern has to hold before that call.
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (auto done = deleteRedirectVhost(*state->cfg, domain); !done) {
        return answerRefusal(ctx, done.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Redirect-Vhost gelöscht");
}

}  // namespace tamrel::sites
