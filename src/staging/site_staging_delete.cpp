// POST /api/v1/staging/delete: a staging copy's vhost, databases and directory removed.
#include <chrono>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "staging/site_staging_request.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_files.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/staging_vhost_publish.hpp"

namespace tamrel::staging {

// Checks everything first and then removes the vhost, the databases and the directory in that
// order. The checks can end the request with 400 or 403 while the copy is still whole. Once
// removal has begun there is no early return: failures are logged and the answer is 200.
void SiteHandler::DeleteSiteStaging(http::Context& ctx) const {
    auto bound = ctx.bindJson<DeleteStagingRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Ungültige Anfrage");
    const DeleteStagingRequest& r = *bound;
    if (!acceptStagingCustomer(ctx, *cfg_, r.username, "invalid path", "Ungültiger Pfad")) return;
    auto busy = lockStagingCustomer(ctx, r.username);
    if (!busy) return;
    // Must come before the removal below, which takes this path from the request.
    if (auto ok = checkStagingPathOnDisk(r.username, r.stagingPath); !ok) {
        logWarn("staging: path refused", {{"user", r.username}, {"error", ok.error()}});
        return ctx.envelope(400, nullptr, "invalid path", "Ungültiger Pfad");
    }
    // Goes through all entries before the first drop, so one refused entry keeps the others from
    // being removed.
    for (const StagingDB& entry : r.databases) {
        if (!stagingEntryNamed(entry)) continue;
        if (auto refused = stagingEntryRefusal(entry, ctx.stopToken())) {
            return ctx.envelope(403, nullptr, *refused, "Datenbank nicht erlaubt");
        }
    }
    // The 300 seconds apply to all database drops together, not to each one.
    const DBLimits limits{.stop = ctx.stopToken(),
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300)};
    if (!r.nginxConfigPath.empty()) {
        // The vhost path is the caller's own input. One that is not a staging vhost of this
        // customer is left alone, and the rest of the removal goes on.
        if (!ownStagingVhost(r.username, r.nginxConfigPath)) {
            logWarn("staging: vhost left alone, not a staging vhost of the customer",
                    {{"user", r.username}, {"path", r.nginxConfigPath}});
        } else if (auto removed = removeStagingVhost(*cfg_, r.nginxConfigPath); !removed) {
            logWarn("staging: vhost removal failed",
                    {{"path", r.nginxConfigPath}, {"error", removed.error()}});
        }
    }
    for (const StagingDB& entry : r.databases) dropStagingDB(limits, entry);
    if (auto removed = removeStagingDir(r.username, r.stagingPath); !removed) {
        logWarn("staging: directory removal failed",
                {{"path", r.stagingPath}, {"error", removed.error()}});
    }
    logInfo("staging removed", {{"username", r.username}, {"staging_path", r.stagingPath}});
    ctx.envelope(200, nullptr, nullptr, "Staging entfernt");
}

}  // namespace tamrel::staging
