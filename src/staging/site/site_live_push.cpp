#include "staging/site/site_live_push.hpp"

#include <fcntl.h>

#include <chrono>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/fs/held_path.hpp"
#include "core/fs/new_root_dir.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/home/staging_files.hpp"

namespace tamrel::staging {

namespace {

// The names a push never copies or deletes, at any depth of the production tree.
const std::vector<std::string>& stagingPushExcludes() {
    static const std::vector<std::string> names{".env", "wp-config.php", "configuration.php"};
    return names;
}

bool pushedEntry(const StagingDB& entry) {
    return patterns::matches(patterns::dbNamePattern(), entry.stagingName) &&
           patterns::matches(patterns::dbNamePattern(), entry.prodName);
}

// The snapshot a push takes before it overwrites anything: production's files and a dump of
// each production database. Any failure stops the push.
Result<std::string> takePrePushSnapshot(const Config& cfg, const PushLiveRequest& r,
                                        const DBLimits& limits, const std::string& home,
                                        std::time_t now) {
    // The production root is held first, reached beneath the home without following a link:
    // root's copy must not read a tree the customer's link points to.
    auto production = fs::openPathBeneath(home, r.prodDocRoot, O_RDONLY | O_DIRECTORY);
    if (!production) return std::unexpected(production.error());
    auto dir = makeSnapshotDir(home, now);
    if (!dir) return std::unexpected(dir.error());
    // Root copies the customer's tree into "files", a directory it has just made in its own
    // and found empty; links stay links and devices and other special files are left out. rsync
    // reads and writes through the /proc entries of the handles held on both directories: the
    // customer owns the home, and a link put in either's place meanwhile must not lead root's
    // copy elsewhere.
    auto filesDir = fs::makeNewRootDir(dir->fd.get(), "files", dir->path + "/files");
    if (!filesDir) return std::unexpected(filesDir.error());
    const std::string from = fs::heldPath(production->get()) + "/";
    const std::string into = fs::heldPath(filesDir->get()) + "/";
    auto files = exec::runChecked(
        {"rsync", "-a", "--no-devices", "--no-specials", from, into},
        {.capture = exec::Capture::combined, .deadline = limits.deadline, .stop = limits.stop});
    if (!files.ok()) return std::unexpected(files.error());
    if (r.includeDB) {
        for (const StagingDB& entry : r.databases) {
            if (!pushedEntry(entry)) continue;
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
    if (auto there = confirmSnapshotPath(home, *dir); !there) return std::unexpected(there.error());
    logInfo("staging push: pre-push snapshot written", {{"dir", dir->path}});
    return dir->path;
}

}  // namespace

Outcome<std::string> pushStagingToLive(const Config& cfg, const PushLiveRequest& r,
                                       std::stop_token stop, const std::string& home,
                                       std::time_t now) {
    if (r.includeDB) {
        for (const StagingDB& entry : r.databases) {
            if (!pushedEntry(entry)) continue;
            if (auto refused = stagingEntryRefusal(entry, stop)) {
                return refuse(403, *refused, "Datenbank nicht erlaubt");
            }
        }
    }
    const DBLimits limits{.stop = stop,
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(900)};
    auto snapshot =
        takePrePushSnapshot(cfg, r, limits, home.empty() ? stagingHome(r.username) : home, now);
    if (!snapshot) {
        logError("staging push: pre-push snapshot failed",
                 {{"user", r.username}, {"error", snapshot.error()}});
        return refuse(500, snapshot.error().text(),
                      "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert");
    }
    std::vector<std::string> options{"--delete"};
    for (const std::string& name : stagingPushExcludes()) {
        options.insert(options.end(), {"--exclude", name});
    }
    if (auto pushed = copyTreeAsCustomer(r.username, options, r.stagingPath, r.prodDocRoot, limits);
        !pushed) {
        // A push that stops half-way is not undone: the answer says what is live by then.
        return refuse(500, pushed.error().text(), "Push (Dateien) fehlgeschlagen",
                      Json{{"snapshot_dir", *snapshot},
                           {"files_live", "partial"},
                           {"databases_live", Json::array()}});
    }
    if (r.includeDB) {
        Json live = Json::array();
        for (const StagingDB& entry : r.databases) {
            if (!pushedEntry(entry)) continue;
            if (auto pushed = pushDatabase(cfg, limits, entry); !pushed) {
                return refuse(500, pushed.error().text(),
                              "Push (Datenbank) fehlgeschlagen — Dateien sind bereits live, "
                              "DB-Backup wiederherstellen falls nötig",
                              Json{{"snapshot_dir", *snapshot},
                                   {"files_live", "all"},
                                   {"databases_live", std::move(live)},
                                   {"database_failed", entry.prodName}});
            }
            live.push_back(entry.prodName);
        }
    }
    logInfo("staging pushed to live", {{"username", r.username}, {"snapshot_dir", *snapshot}});
    return *snapshot;
}

}  // namespace tamrel::staging
