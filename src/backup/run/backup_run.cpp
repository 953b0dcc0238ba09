/*
 * Runs one backup from request to result: it prepares the target, collects paths by scope, dumps
 * databases into a temporary directory, hands the path list to restic and then applies the
 * retention. For FTP the repository work is framed by two steps under the same host slot: the
 * local stage is readied before restic starts and mirrored up after it succeeds. Requests for node
 * or panel state leave the common path early and go to the state archive code, but still pass the
 * upload at the end. Failures travel as BackupError values, which carry a status, a message and
 * the underlying error.
 */
#include <re2/re2.h>

#include <optional>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/ftp_host_lock.hpp"
#include "backup/path_join.hpp"
#include "backup/repo_address.hpp"
#include "backup/repo_share_links.hpp"
#include "backup/repo_tree_check.hpp"
#include "backup/report_text.hpp"
#include "backup/run/disk_precheck.hpp"
#include "backup/run/scope_paths.hpp"
#include "backup/state/state_backup.hpp"
#include "backup/targets/ftp_staging.hpp"
#include "backup/targets/lftp_run.hpp"
#include "backup/targets/ssh_client_block.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::backup {

namespace {

using RunOutcome = std::expected<BackupResult, BackupError>;

// Returns std::unexpected rather than a full result, so the same call serves as a return value in
// the function and in the lambda inside it.
std::unexpected<BackupError> backupFailure(int status, std::string message, Error err) {
    return std::unexpected(
        BackupError{.status = status, .message = std::move(message), .err = std::move(err)});
}

// Exact, case-sensitive comparison: a scope matches only when it is spelled like one of the listed
// words.
bool scopeIn(std::string_view scope, std::initializer_list<std::string_view> scopes) {
    return std::ranges::find(scopes, scope) != scopes.end();
}

// Names the request hands to paths: user names of the homes, mail and certificate domains.
std::optional<BackupError> checkBackupNames(const RunBackupRequest& r) {
    // Neither "/" nor "." is allowed, so a name stays a single path component when it is joined to
    // cfg->webRoot; the "+" also rejects an empty name.
    static const RE2 homeName(R"(^[a-zA-Z0-9_]+$)");
    // First and last character must be a letter or digit, and a single character is enough. "a..b"
    // still matches, because the middle part takes any run of dots, which is why badDomain looks
    // for ".." separately.
    static const RE2 domain(R"(^[a-zA-Z0-9]([a-zA-Z0-9.-]*[a-zA-Z0-9])?$)");
    for (const std::string& name : r.Usernames) {
        if (!RE2::FullMatch(name, homeName)) {
            return BackupError{400, "Ungültiger Benutzername", Error("invalid username: " + name)};
        }
    }
    // Checked under the same conditions under which the name is later handed to
    // configurationBackupPaths. An empty name is accepted and simply adds no configuration paths.
    if (scopeIn(r.Scope, {"config", "full"}) && !r.LinuxUsername.empty() &&
        !RE2::FullMatch(r.LinuxUsername, patterns::customerUsernamePattern())) {
        return BackupError{400, "Ungültiger Benutzername",
                           Error("invalid username: " + r.LinuxUsername)};
    }
    auto badDomain = [&](const std::string& d) {
        return !RE2::FullMatch(d, domain) || d.find("..") != std::string::npos;
    };
    for (const std::string& d : r.MailDomains) {
        if (badDomain(d))
            return BackupError{400, "Ungültige Mail-Domain", Error("invalid mail domain: " + d)};
    }
    for (const std::string& d : r.SSLDomains) {
        if (badDomain(d))
            return BackupError{400, "Ungültige SSL-Domain", Error("invalid ssl domain: " + d)};
    }
    return std::nullopt;
}

}  // namespace

// The order matters: whatever the target needs (lftp and the host slot, SFTP authentication, the
// FTP stage, the link checks) is done before the repository is opened, and the upload comes after
// the last restic call. The request is taken by value because the retention is corrected in place.
std::expected<BackupResult, BackupError> BackupHandler::runBackupCore(
    std::stop_token stop, RunBackupRequest request) const {
    // Zero and negative values become 7, while 1 stays 1; runResticForget below therefore gets a
    // count of at least one.
    if (request.Retention < 1) request.Retention = 7;
    // The repository would be the panel's while the archive saved is the node's.
    if (request.IncludePanelState && request.IncludeNodeState) {
        return backupFailure(
            400, "Panel-State und Node-State können nicht zusammen gesichert werden",
            Error("include_panel_state and include_node_state exclude each other"));
    }
    const bool ftp = request.Target == "ftp";
    const RestoreLikeFTP ftpTarget = restoreLikeFTP(request);
    // Released last, after the upload.
    std::optional<FtpHostSlot> slot;
    if (ftp) {
        if (auto lftp = ensureLftp(stop); !lftp) {
            return backupFailure(500, "lftp (für FTP-Backups) konnte nicht installiert werden",
                                 lftp.error());
        }
        // Taken only once lftp is available, so an installation does not keep other runs waiting
        // for this host. The wait is given times.ftpSlotWait as its limit, and not getting the
        // slot ends the run with 503.
        auto taken = acquireFTPHostLock(stop, request.FTPHost, times.ftpSlotWait);
        if (!taken) {
            return backupFailure(503, "FTP-Ziel belegt — Zeitüberschreitung beim Warten",
                                 taken.error());
        }
        slot.emplace(std::move(*taken));
    }
    if (request.Target == "sftp") {
        if (auto auth = ensureSFTPBackupAuth(request.SFTPHost, request.SFTPPort, request.SFTPUser);
            !auth) {
            return backupFailure(500, "SFTP-Authentifizierung konnte nicht eingerichtet werden",
                                 auth.error());
        }
    }
    const std::string repo = repoURL(request);
    const ResticEnv env = buildEnv(repo, request);
    const std::string segment = repoSegment(request.CustomerID, request.IncludePanelState,
                                            request.IncludeNodeState, request.NodeServerID);
    // The same segment names the stage directory here and in lftpMirrorUp at the end; the two
    // calls must keep using identical values, or the upload would send a different directory from
    // the one prepared.
    if (ftp) {
        if (auto staged = ensureFTPStageLocal(stop, ftpStageDir(segment), ftpTarget, segment);
            !staged) {
            return backupFailure(502,
                                 "FTP-Backup-Repository konnte nicht sicher vorbereitet werden",
                                 staged.error());
        }
    }
    if (request.Target == "local") {
        // The local path may be a network share whose server puts links there.
        if (auto unfollowed = followNoLinksOnShare(repo, cfg->backupLocalPath); !unfollowed) {
            return backupFailure(500, "Backup-Repository enthält Links oder Gerätedateien",
                                 unfollowed.error());
        }
        // Both checks come before ensureRepo, so a refusal here ends the run before restic is
        // started on the repository.
        if (auto plain = checkRepositoryTree(repo); !plain) {
            return backupFailure(500, "Backup-Repository enthält Links oder Gerätedateien",
                                 plain.error());
        }
    }

    // A return inside this lambda ends only the run, not the function, so every successful outcome
    // still reaches the FTP upload below. Its locals are gone by then too: the dump directory is
    // removed before the upload starts.
    RunOutcome outcome = [&]() -> RunOutcome {
        if (auto ready = ensureRepo(stop, env); !ready) {
            logError("restic init failed",
                     {{"customer_id", request.CustomerID}, {"error", ready.error()}});
            return backupFailure(500, "Backup-Repository konnte nicht initialisiert werden",
                                 ready.error());
        }
        // Has to stay ahead of the path building and the dumps below, which use these names
        // without checking them again.
        if (auto bad = checkBackupNames(request)) return std::unexpected(std::move(*bad));
        if (request.IncludeNodeState || request.IncludePanelState) {
            return state::runStateArchiveBackup(*this, stop, request, repo, env);
        }

        std::vector<std::string> paths;
        const std::string& scope = request.Scope;
        // Scopes overlap: "site" selects the web paths and the dumps, "full" selects every group,
        // and "web", "db", "mail", "ssl" and "config" select one each. An unknown scope selects
        // nothing and ends at the empty-path answer.
        if (scopeIn(scope, {"web", "site", "full"})) {
            for (const std::string& user : request.Usernames) {
                paths.push_back(joinPaths({cfg->webRoot, user}));
            }
        }
        // Removed with everything in it when the run ends.
        std::optional<fs::TempDir> dumps;
        // Creates the directory on the first call and adds it to the backup paths at that moment,
        // so repeated calls list it once and a run without databases never makes one.
        auto dumpDir = [&]() -> Result<std::string> {
            if (!dumps) {
                auto made =
                    fs::TempDir::create(fmt::format("tamrel-backup-{}-", request.CustomerID));
                if (!made) return std::unexpected(made.error());
                dumps.emplace(std::move(*made));
                paths.push_back(dumps->path());
            }
            return dumps->path();
        };
        if (scopeIn(scope, {"db", "site", "full"})) {
            // The directory is made once ahead of both loops, which dereference dumps without a
            // test; with both lists empty neither loop runs and dumps stays unset.
            if (!request.Databases.empty() || !request.PostgresDatabases.empty()) {
                if (auto dir = dumpDir(); !dir) {
                    return backupFailure(500, "Temporäres Verzeichnis konnte nicht erstellt werden",
                                         dir.error());
                }
            }
            for (const std::string& db : request.Databases) {
                auto dumped = dumpDatabase(stop, db, dumps->path());
                if (dumped) continue;
                const std::string& text = dumped.error().text();
                // The choice between skipping and failing rests on the error text, into which
                // dumpDatabase puts mysqldump's own stderr. A change to that wrapping can turn
                // skipped databases into failed backups.
                if (text.find("Unknown database") != std::string::npos ||
                    text.find("Can't connect") != std::string::npos) {
                    logWarn("database not found in MariaDB — skipping", {{"db", db}});
                    continue;
                }
                logError("mysqldump failed", {{"db", db}, {"error", dumped.error()}});
                return backupFailure(500, "Datenbank-Dump fehlgeschlagen", dumped.error());
            }
            for (const std::string& db : request.PostgresDatabases) {
                auto dumped = dumpPGDatabase(stop, db, dumps->path());
                if (dumped) continue;
                // Same rule as for MariaDB, with PostgreSQL's wording: a database that has gone
                // costs a warning, while another dump error ends the whole run with 500.
                if (dumped.error().text().find("does not exist") != std::string::npos) {
                    logWarn("postgres database not found — skipping", {{"db", db}});
                    continue;
                }
                logError("pg_dump failed", {{"db", db}, {"error", dumped.error()}});
                return backupFailure(500, "PostgreSQL-Dump fehlgeschlagen", dumped.error());
            }
        }
        if (scopeIn(scope, {"mail", "full"})) {
            std::ranges::copy(mailBackupPaths(request.MailDomains, request.CustomerID == 0),
                              std::back_inserter(paths));
        }
        if (scopeIn(scope, {"ssl", "full"})) {
            std::ranges::copy(certificateBackupPaths(request.SSLDomains),
                              std::back_inserter(paths));
        }
        if (scopeIn(scope, {"config", "full"}) && !request.LinuxUsername.empty()) {
            std::ranges::copy(configurationBackupPaths(request.LinuxUsername),
                              std::back_inserter(paths));
        }
        // Reached, for example, by scope "web" without user names or "db" with both database lists
        // empty; restic is not started without a path.
        if (paths.empty()) {
            return backupFailure(400, "Keine Backup-Pfade konfiguriert", Error("no_paths"));
        }
        // Runs after the dumps are written, so the check sees the complete path list, dump
        // directory included. A returned value is the refusal itself; an empty optional lets the
        // run go on.
        if (auto short_ =
                precheckDiskSpace(stop, request.Target, repo, paths, request.CustomerID)) {
            return std::unexpected(std::move(*short_));
        }
        auto summary = runResticBackup(stop, env, paths);
        if (!summary) {
            logError("restic backup failed",
                     {{"customer_id", request.CustomerID}, {"error", summary.error()}});
            return backupFailure(500, "Backup fehlgeschlagen", summary.error());
        }

        BackupResult result{.SnapshotID = summary->SnapshotID,
                            .SizeBytes = summary->DataAdded,
                            .Log = buildBackupLog(scope, *summary)};
        // The snapshot already exists here, so a failed forget does not fail the backup: its text
        // goes into PruneError, and the snapshot list is read separately to fill CurrentSnapshots.
        // If that listing fails too, the list is left unset.
        auto kept = runResticForget(stop, env, request.Retention, request.FTPHost);
        if (kept) {
            result.CurrentSnapshots = std::move(*kept);
        } else {
            logError("restic forget failed",
                     {{"customer_id", request.CustomerID}, {"error", kept.error()}});
            result.PruneError = kept.error().text();
            if (auto listed = listResticSnapshots(stop, env)) {
                result.CurrentSnapshots = std::move(*listed);
            }
        }
        // Asked only when this run's forget reported nothing, so an earlier pending error cannot
        // replace a fresh one.
        if (result.PruneError.empty()) result.PruneError = takePendingPruneError(env);
        logInfo("backup completed",
                {{"customer_id", request.CustomerID},
                 {"snapshot_id", result.SnapshotID},
                 {"bytes", result.SizeBytes},
                 {"live_snapshots",
                  result.CurrentSnapshots ? result.CurrentSnapshots->size() : size_t{0}},
                 {"prune_error", result.PruneError}});
        return result;
    }();

    // A failed run uploads nothing. A run with only a PruneError counts as successful and is
    // uploaded, whereas a failed upload turns a finished backup into a 502.
    if (ftp && outcome) {
        if (auto uploaded = lftpMirrorUp(stop, ftpStageDir(segment), ftpTarget, segment);
            !uploaded) {
            logError("ftp mirror-up failed",
                     {{"customer_id", request.CustomerID}, {"error", uploaded.error()}});
            return backupFailure(502, "FTP-Upload des Backups fehlgeschlagen", uploaded.error());
        }
    }
    return outcome;
}

}  // namespace tamrel::backup
