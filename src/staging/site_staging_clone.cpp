// POST /api/v1/staging/clone: a site's document root and databases copied into a staging
// directory of the same home and published under a staging domain.
#include <chrono>
#include <memory>
#include <vector>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/txn/undo_list.hpp"
#include "sites/vhosts/staging_vhost.hpp"
#include "staging/pool_widen.hpp"
#include "staging/site_staging_request.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_env.hpp"
#include "staging/staging_files.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/staging_vhost_publish.hpp"

namespace tamrel::staging {

// Runs the whole clone inside the handler. Up to the vhost claim it only checks and answers 400,
// 403 or 409 with nothing created. After that it creates the directory, files, databases and vhost
// in turn, and a failed step runs the undo list before it answers 500.
void SiteHandler::CloneSiteStaging(http::Context& ctx) const {
    auto bound = ctx.bindJson<CloneStagingRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Ungültige Anfrage");
    const CloneStagingRequest& r = *bound;
    if (!acceptStagingCustomer(ctx, *cfg_, r.username, "invalid path", "Ungültiger Pfad")) return;
    // Held until the method returns, so it covers the checks as well as the changes that rely on
    // them.
    auto busy = lockStagingCustomer(ctx, r.username);
    if (!busy) return;
    if (auto layout = checkStagingLayout(r.username, r.stagingPath, r.prodDocRoot); !layout) {
        logWarn("staging: path refused", {{"user", r.username}, {"error", layout.error()}});
        return ctx.envelope(400, nullptr, "invalid path", "Ungültiger Pfad");
    }
    // Tested only when given; an empty version falls to "8.3" below, and the resulting branch is
    // used for both the vhost and the pool.
    if (!r.phpVersion.empty() && !patterns::matches(patterns::phpVersionPattern(), r.phpVersion)) {
        return ctx.envelope(400, nullptr, "invalid php_version", "Ungültige PHP-Version");
    }
    const std::string branch = r.phpVersion.empty() ? "8.3" : r.phpVersion;
    if (auto ok = checkStagingVhostValues(r.stagingDomain, r.stagingPath); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Ungültige Anfrage");
    }
    // Entries without usable names are skipped here and again in the clone loop. Both loops must
    // use the same test, or an entry could be cloned without having been checked.
    for (const StagingDB& entry : r.databases) {
        if (!stagingEntryNamed(entry)) continue;
        if (auto refused = stagingEntryRefusal(entry, ctx.stopToken())) {
            return ctx.envelope(403, nullptr, *refused, "Datenbank nicht erlaubt");
        }
    }
    // The path is worked out once, so the file that is checked for a claim is the one published
    // and reported to the caller.
    const std::string vhost = sites::stagingVhostPath(r.username, r.stagingDomain);
    if (auto claim = checkStagingVhostClaim(*cfg_, r.username, vhost, r.stagingDomain); !claim) {
        return ctx.envelope(409, nullptr, claim.error().text(), "Domain wird bereits verwendet");
    }

    // A single deadline 900 seconds ahead, on a clock that wall time changes do not move. The file
    // copy and the databases draw on it together: 600 seconds of copying leave 300.
    const DBLimits limits{.stop = ctx.stopToken(),
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900)};
    if (auto made = makeStagingDir(r.username, r.stagingPath, 0750); !made) {
        return ctx.envelope(500, nullptr, made.error().text(),
                            "Staging-Verzeichnis konnte nicht angelegt werden");
    }
    // Created only after the directory exists, since a failed makeStagingDir returns without a
    // rollback.
    UndoList undo;
    undo.push([&] {
        if (auto removed = removeStagingDir(stagingHome(r.username), r.stagingPath); !removed) {
            logWarn("staging: rollback left the staging directory",
                    {{"path", r.stagingPath}, {"error", removed.error()}});
        }
    });
    // With --delete, rsync also removes files in the target that the production root does not
    // have, so the target ends up matching the source.
    if (auto copied =
            copyTreeAsCustomer(r.username, {"--delete"}, r.prodDocRoot, r.stagingPath, limits);
        !copied) {
        undo.run();
        return ctx.envelope(500, nullptr, copied.error().text(),
                            "Dateien konnten nicht kopiert werden");
    }
    for (const StagingDB& entry : r.databases) {
        if (!stagingEntryNamed(entry)) continue;
        // Each entry gets its own record, shared between this pass and the undo step. The step is
        // pushed before cloneDatabase runs, so whatever the clone noted before failing can still
        // be dropped. A plain local would be gone by the time the list runs.
        auto created = std::make_shared<CreatedDB>();
        undo.push([limits, created] { dropCreated(limits, *created); });
        if (auto cloned = cloneDatabase(*cfg_, limits, entry, *created); !cloned) {
            logError("staging: db clone failed",
                     {{"db", entry.prodName}, {"error", cloned.error()}});
            undo.run();
            return ctx.envelope(500, nullptr, cloned.error().text(),
                                "Datenbank-Klon fehlgeschlagen: " + entry.prodName);
        }
    }
    // Has to follow the file copy, which brings the .env in. It gives no result, so a .env that
    // cannot be edited does not stop the clone.
    rewriteStagingEnv(r.username, r.stagingPath, r.databases, r.prodDomain, r.stagingDomain);
    // A returned value means failure here. All databases and the directory are undone in both
    // cases; the written flag only decides which message is sent.
    if (auto failed =
            publishStagingVhost(*cfg_, vhost, r.username, branch, r.stagingPath, r.stagingDomain)) {
        undo.run();
        return failed->written ? ctx.envelope(500, nullptr, failed->error,
                                              "nginx-Config ungültig — Staging zurückgerollt")
                               : ctx.envelope(500, nullptr, failed->error,
                                              "Staging-Vhost konnte nicht erstellt werden");
    }
    // Comes after the last step that can roll back; a failure is logged and the request still
    // answers 200.
    if (auto widened = widenPoolBaseDir(*cfg_, branch, r.username); !widened) {
        logWarn("staging: widen open_basedir failed",
                {{"user", r.username}, {"error", widened.error()}});
    }
    logInfo("staging created", {{"username", r.username}, {"staging_path", r.stagingPath}});
    ctx.envelope(200, Json{{"nginx_config_path", vhost}}, nullptr, "Staging erstellt");
}

}  // namespace tamrel::staging
