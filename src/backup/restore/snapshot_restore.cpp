#include "backup/restore/snapshot_restore.hpp"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "backup/path_join.hpp"
#include "backup/report_text.hpp"
#include "backup/restore/restore_plan.hpp"
#include "backup/restore/restore_summary.hpp"
#include "backup/restore/restored_dumps.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "backup/restore/staged_tree.hpp"
#include "backup/snapshots/read_target.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::backup {

namespace {

// The PHP-FPM services a configuration restore reloads, in this order.
constexpr std::string_view restoredPHPVersions[] = {"8.1", "8.2", "8.3", "8.4"};

// The follow-up steps before anything loads the restored files: the repairs and the mail
// ownership. Failures only log.
void repairAfterRestore(const Config& cfg, std::string_view type) {
    // An old snapshot's files get the repairs the host had since, before anything loads them.
    repairRestoredFiles(cfg, type);
    if (type == "mail" || type == "full") {
        auto chown = exec::runChecked({"chown", "-R", "vmail:vmail", std::string(vmailRoot)},
                                      {.capture = exec::Capture::combined});
        if (!chown.ok()) {
            logWarn("chown vmail failed after restore",
                    {{"error", *chown.failure}, {"output", chown.result.out}});
        }
    }
}

// The types whose files nginx loads: certificates ("ssl") and nginx's own configuration.
bool restoresWebServerFiles(std::string_view type) {
    return type == "ssl" || type == "config" || type == "full";
}

void reloadPHPAfterConfigRestore() {
    for (std::string_view version : restoredPHPVersions) {
        auto reload = systemd::reload(fmt::format("php{}-fpm", version));
        if (!reload.ok()) {
            logWarn(
                "php-fpm reload failed after config restore",
                {{"version", version}, {"error", *reload.failure}, {"output", reload.result.out}});
        }
    }
}

// Writes the restored files and repairs them (`restore`), for a type whose files nginx loads as
// one change of the web server's files: no other change puts back or tests nginx's files while
// restic writes them and the repairs mend them, and nginx is tested and reloaded with them. A
// refused test or reload keeps the restored files and only logs. Nothing is captured: the
// restored files are what the restore was asked for. The repairs change nginx.conf under its
// lock, which every change of nginx.conf takes before the web server's: it is held first.
Outcome<> restoreWebServerFiles(std::string_view type, const std::function<Outcome<>()>& restore) {
    std::optional<nginx::ConfLock> confLock;
    if (type != "ssl") {
        auto locked = nginx::lockConf();
        if (!locked) {
            logWarn("restore: cannot lock nginx.conf", {{"error", locked.error()}});
        } else {
            confLock.emplace(std::move(*locked));
        }
    }
    Outcome<> restored;
    auto takenUp = nginx::applyChange({.label = "restore", .reload = {.by = nginx::Reload::unit}},
                                      [&]() -> Result<ChangeMade> {
                                          restored = restore();
                                          if (!restored) return fail(restored.error().error);
                                          return ChangeMade::written;
                                      });
    if (!restored) return restored;
    if (!takenUp) {
        logWarn(type == "config" ? "webserver reload failed after config restore"
                                 : "webserver reload failed after ssl restore",
                {{"error", takenUp.error().error}});
    }
    return {};
}

}  // namespace

Outcome<RestoreAnswer> restoreSnapshot(const BackupHandler& backup, const SnapshotRestore& restore,
                                       std::stop_token stop) {
    const RestoreRequest& request = restore.request;
    const std::string& username = restore.username;
    const std::string& type = request.Type;
    if (auto failed = prepareReadTarget(backup, stop, request)) {
        return refuse(failed->status, failed->err.text(), failed->message);
    }
    const std::string repo = backup.repoURL(request);
    const ResticEnv env = backup.buildEnv(repo, request);

    std::optional<fs::TempDir> dumpDir;
    if (type == "db") {
        auto made = fs::TempDir::create(fmt::format("tamrel-restore-db-{}-", request.CustomerID));
        if (!made) return refuse(500, made.error().text(), "Failed to create temp directory");
        dumpDir.emplace(std::move(*made));
    }
    std::vector<std::string> filePatterns;
    if (type == "file") {
        auto patterns = fileRestorePatterns(username, request.FilePath, request.FilePaths);
        if (!patterns) return refuse(400, patterns.error().text(), "Invalid file path");
        filePatterns = std::move(*patterns);
    }
    const RestorePlan plan =
        planRestore(type, username, backup.cfg->webRoot, request.CustomerID, filePatterns,
                    mailRestorePatterns(request.MailDomains, username == "server"));
    // Removed with what is left in it on every way out.
    std::optional<RestoreStage> stage;
    if (!plan.stageAnchor.empty()) {
        auto made = RestoreStage::create(plan.stageAnchor);
        if (!made) return refuse(500, made.error().text(), "Failed to create temp directory");
        stage.emplace(std::move(*made));
    }
    auto placeOf = [&](RestoreInto into) -> std::string {
        switch (into) {
            case RestoreInto::stage:
                return stage->path();
            case RestoreInto::dumps:
                return dumpDir->path();
            case RestoreInto::root:
                break;
        }
        return "/";
    };

    const LogAttrs started = {
        {"username", username}, {"snapshot_id", restore.snapshotID}, {"type", type}};
    logInfo("starting backup restore", started);
    std::optional<ResticRestoreSummary> summary;
    auto restoreFiles = [&]() -> Outcome<> {
        for (const RestoreRun& run : plan.runs) {
            std::vector<std::string> argv{"restic",   "restore",         restore.snapshotID,
                                          "--target", placeOf(run.into), "--json"};
            for (const std::string& pattern : run.includes)
                argv.insert(argv.end(), {"--include", pattern});
            for (const std::string& pattern : run.excludes)
                argv.insert(argv.end(), {"--exclude", pattern});
            // Not bound to the request: a restore half-way is worse than one the client stopped
            // waiting for.
            auto restored = exec::runChecked(std::move(argv), {.env = env});
            if (!restored.ok()) {
                logError("restic restore failed", {{"username", username},
                                                   {"error", *restored.failure},
                                                   {"stderr", restored.result.err}});
                return refuse(500, "restic restore: " + restored.result.err, "Restore failed");
            }
            if (!summary) summary = findRestoreSummary(restored.result.out, restored.result.err);
        }
        if (stage) {
            auto placed =
                placeStagedTree(joinPaths({stage->path(), stage->anchor()}), stage->anchor());
            if (!placed) {
                logError("restore placement failed",
                         {{"username", username}, {"error", placed.error()}});
                return refuse(500, placed.error().text(), "Restore failed");
            }
        }
        repairAfterRestore(*backup.cfg, type);
        return {};
    };
    if (auto restored = restoresWebServerFiles(type) ? restoreWebServerFiles(type, restoreFiles)
                                                     : restoreFiles();
        !restored) {
        return std::unexpected(restored.error());
    }
    if (type == "config") reloadPHPAfterConfigRestore();

    std::vector<std::string> imported;
    if (plan.dumpsIn) {
        auto loaded =
            importRestoredDumps(backup, placeOf(*plan.dumpsIn), request.SelectedDatabases);
        if (!loaded) return refuse(500, loaded.error().text(), "Database import failed");
        imported = std::move(*loaded);
    }
    logInfo("backup restore completed", started);

    std::vector<std::string> files;
    if (!request.FilePath.empty()) files.push_back(request.FilePath);
    files.insert(files.end(), request.FilePaths.begin(), request.FilePaths.end());
    return RestoreAnswer{
        .SnapshotID = restore.snapshotID,
        .Type = type,
        .Log = buildRestoreLog(type, restore.snapshotID, summary, imported, request.MailDomains,
                               files),
    };
}

}  // namespace tamrel::backup
