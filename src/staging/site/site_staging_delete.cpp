// POST /api/v1/staging/delete: a staging copy's vhost, databases and directory removed.
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/site/site_staging_removal.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

// Checks the request and leaves the work to removeSiteStaging. There is no production root in this
// request, so the staging path is checked by itself, and that must happen before the call because
// the path names the directory to be removed.
void SiteHandler::DeleteSiteStaging(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<DeleteStagingRequest>("Ungültige Anfrage");
    if (!bound) return;
    const DeleteStagingRequest& r = *bound;
    if (!acceptStagingCustomer(ctx, *cfg_, r.username, "invalid path", "Ungültiger Pfad")) return;
    auto busy = lockStagingCustomer(ctx, r.username);
    if (!busy) return;
    if (auto ok = checkStagingPathOnDisk(r.username, r.stagingPath); !ok) {
        logWarn("staging: path refused", {{"user", r.username}, {"error", ok.error()}});
        return ctx.envelope(400, nullptr, "invalid path", "Ungültiger Pfad");
    }
    // The one error that comes back is a refused database entry; later failures are only logged,
    // so 200 does not prove that every part is gone.
    if (auto removed = removeSiteStaging(*cfg_, r, ctx.stopToken()); !removed) {
        return answerRefusal(ctx, removed.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Staging entfernt");
}

}  // namespace tamrel::staging
