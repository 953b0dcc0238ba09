// DELETE /api/v1/sites/:username/vhost/:domain: one site vhost goes, everything else of the site
// stays.
#include <string>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/site_handler.hpp"
#include "sites/vhosts/site_vhost_removal.hpp"

namespace tamrel::sites {

void SiteHandler::RemoveVhost(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    const std::string domain(ctx.param("domain"));
    // Both values end up in the vhost's file name, so they are matched before anything uses them.
    // The answer does not say which of the two failed.
    if (!patterns::matches(patterns::customerUsernamePattern(), user) ||
        !patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid parameters", "");
    }
    // Nothing is answered here on a refusal: the call is given the context for that, and the
    // handler only has to stop before the removal.
    if (!customer::admitManagedCustomer(ctx, user, state->cfg->webRoot)) return;
    if (auto done = removeSiteVhost(*state->cfg, user, domain); !done) {
        return answerRefusal(ctx, done.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Vhost removed");
}

}  // namespace tamrel::sites
