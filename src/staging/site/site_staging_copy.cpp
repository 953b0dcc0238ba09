/*
 * Builds a staging copy in two phases. The first only asks: it goes through the database entries
 * and the vhost claim, and a refusal there leaves nothing to clean up. The second creates the
 * directory, the files, the databases and the vhost, and registers an undo step for the directory
 * and for each database, so that a later failure can run them all before it returns its refusal.
 */
#include "staging/site/site_staging_copy.hpp"

#include <chrono>
#include <memory>

#include "core/log/log.hpp"
#include "core/txn/undo_list.hpp"
#include "sites/vhosts/staging_vhost.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/home/staging_files.hpp"
#include "staging/publish/pool_widen.hpp"
#include "staging/publish/staging_vhost_publish.hpp"
#include "staging/site/staging_env.hpp"

namespace tamrel::staging {

Outcome<std::string> cloneSiteStaging(const Config& cfg, const CloneStagingRequest& r,
                                      std::stop_token stop, const std::string& home) {
    // One branch serves both the published vhost and the widened pool; the two must name the same
    // PHP version.
    const std::string branch = r.phpVersion.empty() ? "8.3" : r.phpVersion;
    const std::string customerHome = home.empty() ? stagingHome(r.username) : home;
    for (const StagingDB& entry : r.databases) {
        if (!stagingEntryNamed(entry)) continue;
        if (auto refused = stagingEntryRefusal(entry, stop)) {
            return refuse(403, *refused, "Datenbank nicht erlaubt");
        }
        // Answered before any file is copied; the clone checks again while it holds the names.
        auto conflict = stagingDatabaseConflict(entry);
        // The result has two layers. No result means the check itself failed (500), a result
        // holding a text means a conflict was found (409), and a result holding nothing lets the
        // entry pass.
        if (!conflict) {
            return refuse(500, conflict.error().text(),
                          "Datenbank-Klon fehlgeschlagen: " + entry.prodName);
        }
        if (*conflict) {
            return refuse(409, **conflict, "Datenbank oder Datenbankbenutzer existiert bereits");
        }
    }
    const std::string vhost = sites::stagingVhostPath(r.username, r.stagingDomain);
    if (auto claim = checkStagingVhostClaim(cfg, r.username, vhost, r.stagingDomain); !claim) {
        return refuse(409, claim.error().text(), "Domain wird bereits verwendet");
    }

    // One budget of 900 seconds, 15 minutes, covers the file copy and all database clones
    // together: a copy that takes 10 minutes leaves 5 for the databases.
    const DBLimits limits{.stop = stop,
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900)};
    if (auto made = makeStagingDir(r.username, customerHome, r.stagingPath, 0750); !made) {
        return refuse(500, made.error().text(), "Staging-Verzeichnis konnte nicht angelegt werden");
    }
    UndoList undo;
    // Captures by reference, which holds because r and customerHome outlive the undo list in this
    // function.
    undo.push([&] {
        if (auto removed = removeStagingDir(customerHome, r.stagingPath); !removed) {
            logWarn("staging: rollback left the staging directory",
                    {{"path", r.stagingPath}, {"error", removed.error()}});
        }
    });
    if (auto copied =
            copyTreeAsCustomer(r.username, {"--delete"}, r.prodDocRoot, r.stagingPath, limits);
        !copied) {
        undo.run();
        return refuse(500, copied.error().text(), "Dateien konnten nicht kopiert werden");
    }
    for (const StagingDB& entry : r.databases) {
        if (!stagingEntryNamed(entry)) continue;
        auto created = std::make_shared<CreatedDB>();
        // Registered before the clone starts, so a clone that fails halfway is covered too. The
        // record is shared because the undo step outlives this loop pass, and it must see what
        // cloneDatabase writes into it later.
        undo.push([limits, created] { dropCreated(limits, *created); });
        if (auto cloned = cloneDatabase(cfg, limits, entry, *created); !cloned) {
            undo.run();
            return std::unexpected(cloned.error());
        }
    }
    rewriteStagingEnv(r.username, r.stagingPath, r.databases, r.prodDomain, r.stagingDomain);
    // The test is the reverse of the others here: a value means failure. Its written flag picks
    // the message.
    if (auto failed =
            publishStagingVhost(cfg, vhost, r.username, branch, r.stagingPath, r.stagingDomain)) {
        undo.run();
        return refuse(500, failed->error,
                      failed->written ? "nginx-Config ungültig — Staging zurückgerollt"
                                      : "Staging-Vhost konnte nicht erstellt werden");
    }
    // The vhost is already published, so a failure here is logged and the copy stays.
    if (auto widened = widenPoolBaseDir(cfg, branch, r.username); !widened) {
        logWarn("staging: widen open_basedir failed",
                {{"user", r.username}, {"error", widened.error()}});
    }
    logInfo("staging created", {{"username", r.username}, {"staging_path", r.stagingPath}});
    return vhost;
}

}  // namespace tamrel::staging
