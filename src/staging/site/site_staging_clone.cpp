// POST /api/v1/staging/clone: a site's document root and databases copied into a staging
// directory of the same home and published under a staging domain.
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/publish/staging_vhost_publish.hpp"
#include "staging/site/site_staging_copy.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

// bindJsonOr400, acceptStagingCustomer and lockStagingCustomer are handed the context and answer
// for themselves, so a bare return follows each. The steps after them answer here. The customer,
// paths, PHP version and vhost values must all have passed before cloneSiteStaging is called,
// because it takes them as checked.
void SiteHandler::CloneSiteStaging(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<CloneStagingRequest>("Ungültige Anfrage");
    if (!bound) return;
    const CloneStagingRequest& r = *bound;
    if (!acceptStagingCustomer(ctx, *cfg_, r.username, "invalid path", "Ungültiger Pfad")) return;
    // Kept in a local until the method returns, so the hold spans the path checks and the whole
    // clone.
    auto busy = lockStagingCustomer(ctx, r.username);
    if (!busy) return;
    if (auto layout = checkStagingLayout(r.username, r.stagingPath, r.prodDocRoot); !layout) {
        logWarn("staging: path refused", {{"user", r.username}, {"error", layout.error()}});
        return ctx.envelope(400, nullptr, "invalid path", "Ungültiger Pfad");
    }
    // An empty version passes, since cloneSiteStaging takes "8.3" for it.
    if (!r.phpVersion.empty() && !patterns::matches(patterns::phpVersionPattern(), r.phpVersion)) {
        return ctx.envelope(400, nullptr, "invalid php_version", "Ungültige PHP-Version");
    }
    if (auto ok = checkStagingVhostValues(r.stagingDomain, r.stagingPath); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Ungültige Anfrage");
    }
    auto vhost = cloneSiteStaging(*cfg_, r, ctx.stopToken());
    if (!vhost) return answerRefusal(ctx, vhost.error());
    ctx.envelope(200, Json{{"nginx_config_path", *vhost}}, nullptr, "Staging erstellt");
}

}  // namespace tamrel::staging
