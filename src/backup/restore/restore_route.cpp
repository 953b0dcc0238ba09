#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/path_join.hpp"
#include "backup/report_text.hpp"
#include "backup/restore/restore_plan.hpp"
#include "backup/restore/restore_summary.hpp"
#include "backup/restore/staged_tree.hpp"
#include "backup/snapshots/read_target.hpp"
#include "backup/snapshots/snapshot_id.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::backup {

namespace {

struct RestoreFailure {
    int status;
    std::string error;
    std::string message;
};

// The PHP-FPM services a configuration restore reloads, in this order.
constexpr std::string_view restoredPHPVersions[] = {"8.1", "8.2", "8.3", "8.4"};

// The follow-up steps that only log: the mail ownership, the web server and PHP-FPM reloads.
void afterRestore(const Config& cfg, std::string_view type) {
    if (type == "mail" || type == "full") {
        auto chown = exec::runChecked({"chown", "-R", "vmail:vmail", std::string(vmailRoot)},
                                      {.capture = exec::Capture::combined});
        if (!chown.ok()) {
            logWarn("chown vmail failed after restore",
                    {{"error", *chown.failure}, {"output", chown.result.out}});
        }
    }
    if (type == "ssl" || type == "full") {
        if (auto reloaded = reloadActiveWebserver(cfg); !reloaded) {
            logWarn("webserver reload failed after ssl restore", {{"error", reloaded.error()}});
        }
    }
    if (type == "config") {
        if (auto reloaded = reloadActiveWebserver(cfg); !reloaded) {
            logWarn("webserver reload failed after config restore", {{"error", reloaded.error()}});
        }
        for (std::string_view version : restoredPHPVersions) {
            auto reload = systemd::reload(fmt::format("php{}-fpm", version));
            if (!reload.ok()) {
                logWarn("php-fpm reload failed after config restore",
                        {{"version", version},
                         {"error", *reload.failure},
                         {"output", reload.result.out}});
            }
        }
    }
}

}  // namespace

void BackupHandler::Restore(http::Context& ctx) const {
    auto answerFailure = [&](const RestoreFailure& f) {
        ctx.envelope(f.status, nullptr, f.error, f.message);
    };
    const std::string username(ctx.param("username"));
    if (username.empty()) return answerFailure({400, "username required", "Bad Request"});
    // The name becomes part of restic's patterns and of the allowed root of type "file".
    if (!isRestoreUser(username)) return answerFailure({400, "invalid username", "Bad Request"});
    auto bound = ctx.bindJson<RestoreRequest>();
    if (!bound) return answerFailure({400, bound.error().text(), "Bad Request"});
    RestoreRequest& request = *bound;
    if (!isRestoreType(request.Type)) {
        return answerFailure(
            {400, "invalid type (full|web|db|mail|ssl|config|file)", "Bad Request"});
    }
    auto snapshotID = normaliseSnapshotID(request.SnapshotID);
    if (!snapshotID) {
        return answerFailure({400, "invalid snapshot id", "Ungültige Snapshot-ID"});
    }
    const std::string& type = request.Type;
    if (type == "file" && request.FilePath.empty() &&
        std::ranges::all_of(request.FilePaths, [](const std::string& p) { return p.empty(); })) {
        return answerFailure(
            {400, "file_path or file_paths required for type=file", "Bad Request"});
    }
    if (type == "mail") {
        if (auto bad = badMailEntry(request.MailDomains)) {
            return answerFailure({400, *bad, "Ungültige Mail-Domain"});
        }
    }
    if (auto failed = prepareReadTarget(*this, ctx.stopToken(), request)) {
        return answerFailure({failed->status, failed->err.text(), failed->message});
    }
    const std::string repo = repoURL(request);
    const ResticEnv env = buildEnv(repo, request);

    std::optional<fs::TempDir> dumpDir;
    if (type == "db") {
        auto made = fs::TempDir::create(fmt::format("tamrel-restore-db-{}-", request.CustomerID));
        if (!made) {
            return answerFailure({500, made.error().text(), "Failed to create temp directory"});
        }
        dumpDir.emplace(std::move(*made));
    }
    std::vector<std::string> filePatterns;
    if (type == "file") {
        auto patterns = fileRestorePatterns(username, request.FilePath, request.FilePaths);
        if (!patterns) return answerFailure({400, patterns.error().text(), "Invalid file path"});
        filePatterns = std::move(*patterns);
    }
    const RestorePlan plan = planRestore(type, username, cfg->webRoot, request.CustomerID,
                                         filePatterns, mailRestorePatterns(request.MailDomains));
    // Removed with what is left in it on every way out.
    std::optional<RestoreStage> stage;
    if (!plan.stageAnchor.empty()) {
        auto made = RestoreStage::create(plan.stageAnchor);
        if (!made) {
            return answerFailure({500, made.error().text(), "Failed to create temp directory"});
        }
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

    const LogAttrs started = {{"username", username}, {"snapshot_id", *snapshotID}, {"type", type}};
    logInfo("starting backup restore", started);
    std::optional<ResticRestoreSummary> summary;
    for (const RestoreRun& run : plan.runs) {
        std::vector<std::string> argv{"restic",   "restore",         *snapshotID,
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
            return answerFailure({500, "restic restore: " + restored.result.err, "Restore failed"});
        }
        if (!summary) summary = findRestoreSummary(restored.result.out, restored.result.err);
    }
    if (stage) {
        auto placed = placeStagedTree(joinPaths({stage->path(), stage->anchor()}), stage->anchor());
        if (!placed) {
            logError("restore placement failed",
                     {{"username", username}, {"error", placed.error()}});
            return answerFailure({500, placed.error().text(), "Restore failed"});
        }
    }
    afterRestore(*cfg, type);

    std::vector<std::string> imported;
    if (plan.dumpsIn) {
        const std::set<std::string, std::less<>> selection(request.SelectedDatabases.begin(),
                                                           request.SelectedDatabases.end());
        for (const std::string& dump : fs::globPaths(
                 joinPaths({placeOf(*plan.dumpsIn), "tmp", "tamrel-backup-*", "*.sql"}))) {
            std::string file = dump.substr(dump.find_last_of('/') + 1);
            std::string name = file.substr(0, file.size() - 4);
            if (!selection.empty() && !selection.contains(name)) {
                logInfo("database not in selection — skipping", {{"db", name}});
                continue;
            }
            if (auto loaded = importDatabase(name, dump); !loaded) {
                logError("database import failed during restore",
                         {{"db", name}, {"error", loaded.error()}});
                return answerFailure({500,
                                      fmt::format("db import {}: {}", name, loaded.error().text()),
                                      "Database import failed"});
            }
            logInfo("database restored", {{"db", name}});
            imported.push_back(std::move(name));
        }
    }
    logInfo("backup restore completed", started);

    std::vector<std::string> files;
    if (!request.FilePath.empty()) files.push_back(request.FilePath);
    files.insert(files.end(), request.FilePaths.begin(), request.FilePaths.end());
    std::string report =
        buildRestoreLog(type, *snapshotID, summary, imported, request.MailDomains, files);
    ctx.envelope(200, {{"snapshot_id", *snapshotID}, {"type", type}, {"log", report}}, nullptr,
                 "OK");
}

}  // namespace tamrel::backup
