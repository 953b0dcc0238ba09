// POST /api/v1/staging/push-to-live: production snapshotted, then overwritten with the staging
// copy's files and databases.
#include <chrono>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "staging/site_staging_request.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_files.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

namespace {

// The names a push never copies or deletes, at any depth of the production tree.
const std::vector<std::string>& stagingPushExcludes() {
    // Built once on the first call and handed out by reference afterwards.
    static const std::vector<std::string> names{".env", "wp-config.php", "configuration.php"};
    return names;
}

// The check, the snapshot and the push all filter by this test, so an entry that is overwritten
// has also been checked and dumped. Both names must match; an entry with one bad name is passed
// over without an error.
bool pushedEntry(const StagingDB& entry) {
    return patterns::matches(patterns::dbNamePattern(), entry.stagingName) &&
           patterns::matches(patterns::dbNamePattern(), entry.prodName);
}

// The snapshot a push takes before it overwrites anything: production's files and a dump of
// each production database. Any failure stops the push.
Result<std::string> takePrePushSnapshot(const Config& cfg, const PushLiveRequest& r,
                                        const DBLimits& limits) {
    // Gives the path of the new directory, with the files under files/ and the dumps beside it.
    auto dir = makeSnapshotDir(r.username);
    if (!dir) return std::unexpected(dir.error());
    // Root copies the customer's tree into its own 0700 directory; links stay links and
    // devices and other special files are left out.
    auto files = exec::runChecked(
        {"rsync", "-a", "--no-devices", "--no-specials", r.prodDocRoot + "/",
         dir->path + "/files/"},
        {.capture = exec::Capture::combined, .deadline = limits.deadline, .stop = limits.stop});
    if (!files.ok()) return std::unexpected(files.error());
    if (r.includeDB) {
        for (const StagingDB& entry : r.databases) {
            if (!pushedEntry(entry)) continue;
            // The ending tells the two kinds of dump apart: a database "shop" becomes shop.pgsql
            // on PostgreSQL and shop.sql otherwise.
            const std::string name = entry.prodName + (entry.postgres() ? ".pgsql" : ".sql");
            auto out = createSnapshotFile(*dir, name);
            if (!out) return std::unexpected(out.error());
            if (auto dumped =
                    dumpProductionInto(cfg, limits, entry, out->get(), dir->path + "/" + name);
                !dumped) {
                return wrapf(dumped.error(), "dump {}: {}", entry.prodName);
            }
        }
    }
    logInfo("staging push: pre-push snapshot written", {{"dir", dir->path}});
    return dir->path;
}

}  // namespace

// Works in the order check, snapshot, files, databases. Production is first written to by the file
// copy, so every return before it leaves the live site as it was. There is no undo list: after
// that point the snapshot holds the earlier state.
void SiteHandler::PushSiteToLive(http::Context& ctx) const {
    auto bound = ctx.bindJson<PushLiveRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Ungültige Anfrage");
    const PushLiveRequest& r = *bound;
    if (!acceptStagingCustomer(ctx, *cfg_, r.username, "invalid path", "Ungültiger Pfad")) return;
    auto busy = lockStagingCustomer(ctx, r.username);
    if (!busy) return;
    if (auto layout = checkStagingLayout(r.username, r.stagingPath, r.prodDocRoot); !layout) {
        logWarn("staging: path refused", {{"user", r.username}, {"error", layout.error()}});
        return ctx.envelope(400, nullptr, "invalid path", "Ungültiger Pfad");
    }
    // Without include_db the listed databases are neither checked, dumped nor pushed. With it, a
    // refusal comes before the snapshot is started.
    if (r.includeDB) {
        for (const StagingDB& entry : r.databases) {
            if (!pushedEntry(entry)) continue;
            if (auto refused = stagingEntryRefusal(entry, ctx.stopToken())) {
                return ctx.envelope(403, nullptr, *refused, "Datenbank nicht erlaubt");
            }
        }
    }
    // The snapshot, the file copy and the database pushes share these 900 seconds, so a slow dump
    // shortens the time left for the push itself.
    const DBLimits limits{.stop = ctx.stopToken(),
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900)};
    auto snapshot = takePrePushSnapshot(*cfg_, r, limits);
    if (!snapshot) {
        logError("staging push: pre-push snapshot failed",
                 {{"user", r.username}, {"error", snapshot.error()}});
        return ctx.envelope(500, nullptr, snapshot.error().text(),
                            "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert");
    }
    // The list ends up as --delete followed by three pairs, seven options in all. rsync does not
    // delete excluded names on the receiving side, so production keeps its own .env and the other
    // two even though --delete is set.
    std::vector<std::string> options{"--delete"};
    for (const std::string& name : stagingPushExcludes()) {
        options.insert(options.end(), {"--exclude", name});
    }
    // Source and target are the reverse of a clone: the staging path is read and the production
    // root is written.
    if (auto pushed = copyTreeAsCustomer(r.username, options, r.stagingPath, r.prodDocRoot, limits);
        !pushed) {
        return ctx.envelope(500, nullptr, pushed.error().text(), "Push (Dateien) fehlgeschlagen");
    }
    // Runs only after the files are live. A failure stops at that entry, and the files and any
    // databases pushed before it stay in place, as the message tells the caller.
    if (r.includeDB) {
        for (const StagingDB& entry : r.databases) {
            if (!pushedEntry(entry)) continue;
            if (auto pushed = pushDatabase(*cfg_, limits, entry); !pushed) {
                return ctx.envelope(500, nullptr, pushed.error().text(),
                                    "Push (Datenbank) fehlgeschlagen — Dateien sind bereits live, "
                                    "DB-Backup wiederherstellen falls nötig");
            }
        }
    }
    logInfo("staging pushed to live", {{"username", r.username}, {"snapshot_dir", *snapshot}});
    ctx.envelope(200, Json{{"snapshot_dir", *snapshot}}, nullptr, "Push-to-Live abgeschlossen");
}

}  // namespace tamrel::staging
