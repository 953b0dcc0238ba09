/*
 * Runs the upgrade of the main PostgreSQL cluster as a fixed sequence: detect the versions, write
 * the backup, run pg_upgradecluster, probe the server, detect again. The order matters, since the
 * backup must be complete before the tool touches the cluster. One result object is filled along
 * the way, and its backup path and tool output also go into the refusal when the tool fails.
 */
#include "databases/pgadmin/cluster_upgrade.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/text/last_line.hpp"

namespace tamrel::databases {

namespace {

using namespace std::chrono_literals;

// How long the backup, the upgrade and the readiness check may take together.
constexpr auto upgradeTimeLimit = 30min;

// One upgrade at a time: a second request waits and then finds the cluster already moved, where
// two at once would both run the tool on the same cluster.
std::mutex& clusterUpgradeLock() {
    static std::mutex lock;
    return lock;
}

// Succeeds when the directory exists already. The mode is set on every call, so a directory that
// was open to others is narrowed too; the dumps hold the roles' password hashes.
Result<void> makeUpgradeBackupDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return failf("mkdir {}: {}", dir, ec.message());
    if (::chmod(dir.c_str(), 0700) != 0) {
        return failf("chmod {}: {}", dir, std::strerror(errno));
    }
    return {};
}

}  // namespace

Outcome<ClusterUpgrade> upgradeMainCluster(std::stop_token stop, const ClusterUpgradePaths& paths) {
    std::lock_guard serialized(clusterUpgradeLock());
    // Read only once the lock is held: a request that waited must see the versions the upgrade
    // before it left behind.
    PGUpgradeState state = detectPGUpgradeState(paths.versionsRoot);
    if (!state.installed) {
        return refuse(400, "not_installed", "PostgreSQL ist auf diesem Server nicht installiert");
    }
    ClusterUpgrade upgrade{.from = state.runningVersion, .to = state.newestInstalled};
    // Nothing newer is a normal result, not a refusal: `upgraded` stays false and no backup is
    // written.
    if (!state.upgradeAvailable) {
        upgrade.state = std::move(state);
        return upgrade;
    }
    // The clock starts after the lock is taken, so time spent waiting for another upgrade does not
    // count. The three steps share this one point in time: a backup of 20 minutes leaves 10 for
    // the rest.
    const auto deadline = std::chrono::steady_clock::now() + upgradeTimeLimit;
    if (auto made = makeUpgradeBackupDir(paths.backupDir); !made) {
        return refuse(500, made.error().text(), "Backup-Verzeichnis konnte nicht angelegt werden");
    }
    upgrade.backupPath = fmt::format(
        "{}/{}", paths.backupDir,
        pgUpgradeBackupName(upgrade.from, upgrade.to, std::chrono::system_clock::now()));
    if (auto dumped = pgDumpAll(stop, deadline, upgrade.backupPath); !dumped) {
        logError("pg upgrade: mandatory pre-upgrade backup failed — aborting",
                 {{"error", dumped.error()}});
        return refuse(
            500, dumped.error().text(),
            "Pflicht-Backup vor dem Upgrade fehlgeschlagen — Upgrade abgebrochen (keine Änderung)");
    }
    logInfo("pg upgrade: pre-upgrade backup written", {{"path", upgrade.backupPath}});

    // Only the old version is passed, for instance "15" and "main"; the tool itself picks the
    // newest installed version as its target.
    exec::CheckedRun run = exec::runChecked(
        {"pg_upgradecluster", std::to_string(upgrade.from), "main"},
        {.workDir = "/", .capture = exec::Capture::combined, .deadline = deadline, .stop = stop});
    // Taken before the result is judged, because the refusal below needs the output as well.
    upgrade.output = run.result.out;
    if (!run.ok()) {
        logError("pg upgrade: pg_upgradecluster failed",
                 {{"error", *run.failure}, {"output", text::lastLine(upgrade.output)}});
        return refuse(500, run.failure->text(),
                      "Upgrade fehlgeschlagen. Der alte Cluster ist unverändert erhalten "
                      "(Rollback möglich); das Pflicht-Backup liegt unter " +
                          upgrade.backupPath,
                      Json{{"backup_path", upgrade.backupPath}, {"output", upgrade.output}});
    }
    // A server that does not answer yet only leaves `ready` false. The cluster has moved by then,
    // so the upgrade still counts as done.
    upgrade.ready =
        exec::runChecked({"pg_isready", "-q"},
                         {.capture = exec::Capture::none, .deadline = deadline, .stop = stop})
            .ok();
    upgrade.upgraded = true;
    upgrade.state = detectPGUpgradeState(paths.versionsRoot);
    return upgrade;
}

}  // namespace tamrel::databases
