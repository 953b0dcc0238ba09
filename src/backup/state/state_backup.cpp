/*
 * Runs one state backup from start to end: it collects the state into a temporary directory,
 * checks the disk space, lets restic store the directory and then applies the retention. A
 * StateKind holds the collector and the texts of a variant, so panel and node share the same path.
 * Collecting, the space check and the restic run can each end the request with an error.
 */
#include "backup/state/state_backup.hpp"

#include <fmt/format.h>

#include "backup/run/disk_precheck.hpp"
#include "backup/state/collect_state.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup::state {

namespace {

// What differs between the two archives.
struct StateKind {
    // Both collectors have this signature, so a plain function pointer is enough and the tables
    // below can be constexpr.
    Result<fs::TempDir> (*collect)(const Config&, std::stop_token);
    const char* collectFailedLog;
    const char* collectFailedMessage;
    const char* backupFailedLog;
    const char* backupFailedMessage;
    const char* title;
};

constexpr StateKind nodeState{&CollectNodeState,
                              "node-state collect failed",
                              "Node-State Sammlung fehlgeschlagen",
                              "restic node-state backup failed",
                              "Node-State Backup fehlgeschlagen",
                              "Node-State Backup"};

constexpr StateKind panelState{&CollectPanelState,
                               "panel-state collect failed",
                               "Panel-State Sammlung fehlgeschlagen",
                               "restic panel-state backup failed",
                               "Panel-State Backup fehlgeschlagen",
                               "Panel-State Backup"};

}  // namespace

std::expected<BackupResult, BackupError> runStateArchiveBackup(const BackupHandler& handler,
                                                               std::stop_token stop,
                                                               const RunBackupRequest& request,
                                                               const std::string& repo,
                                                               const ResticEnv& env) {
    // Without the node flag the panel's state is taken; on a host that is not the panel,
    // CollectPanelState refuses and the answer is the 500 below.
    const StateKind& kind = request.IncludeNodeState ? nodeState : panelState;
    // Removed with everything in it when this returns.
    auto archive = kind.collect(*handler.cfg, stop);
    if (!archive) {
        logError(kind.collectFailedLog, {{"error", archive.error()}});
        return std::unexpected(BackupError{500, kind.collectFailedMessage, archive.error()});
    }
    // The path is usable only while archive is alive, so archive has to stay in scope until restic
    // has finished.
    const std::vector<std::string> paths{archive->path()};
    // Runs after the collection because the check is given the collected directory; a result here
    // is already a complete error and is passed on as it is.
    if (auto short_ = precheckDiskSpace(stop, request.Target, repo, paths, request.CustomerID)) {
        return std::unexpected(std::move(*short_));
    }
    auto summary = handler.runResticBackup(stop, env, paths);
    if (!summary) {
        logError(kind.backupFailedLog, {{"error", summary.error()}});
        return std::unexpected(BackupError{500, kind.backupFailedMessage, summary.error()});
    }
    // Its outcome is not part of a state backup's answer.
    (void)handler.runResticForget(stop, env, request.Retention, request.FTPHost);
    // The size is what this run added to the repository, not the size of the collected directory;
    // since restic stores known data only once, a repeated backup can report far less.
    return BackupResult{
        .SnapshotID = summary->SnapshotID,
        .SizeBytes = summary->DataAdded,
        .Log = fmt::format("{}\nSnapshot: {}\nNeue Daten: {} Bytes", kind.title,
                           summary->SnapshotID, summary->DataAdded),
    };
}

}  // namespace tamrel::backup::state
