// POST /api/v1/staging/push-to-live: production snapshotted, then overwritten with the staging
// copy's files and databases.
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/site/site_live_push.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

// Takes the same gate as a clone, customer, lock, then both paths together, but with the
// production root as the target that gets overwritten. The layout check therefore has to pass
// before pushStagingToLive runs.
void SiteHandler::PushSiteToLive(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<PushLiveRequest>("Ungültige Anfrage");
    if (!bound) return;
    const PushLiveRequest& r = *bound;
    if (!acceptStagingCustomer(ctx, *cfg_, r.username, "invalid path", "Ungültiger Pfad")) return;
    auto busy = lockStagingCustomer(ctx, r.username);
    if (!busy) return;
    if (auto layout = checkStagingLayout(r.username, r.stagingPath, r.prodDocRoot); !layout) {
        logWarn("staging: path refused", {{"user", r.username}, {"error", layout.error()}});
        return ctx.envelope(400, nullptr, "invalid path", "Ungültiger Pfad");
    }
    // On success the value is the snapshot's directory, which goes back to the caller as the place
    // where the overwritten state can be found.
    auto snapshot = pushStagingToLive(*cfg_, r, ctx.stopToken());
    if (!snapshot) return answerRefusal(ctx, snapshot.error());
    ctx.envelope(200, Json{{"snapshot_dir", *snapshot}}, nullptr, "Push-to-Live abgeschlossen");
}

}  // namespace tamrel::staging
