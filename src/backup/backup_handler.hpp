#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backup/backup_error.hpp"
#include "backup/backup_request.hpp"
#include "backup/repo_target.hpp"
#include "backup/restic_env.hpp"
#include "backup/restic_summary.hpp"
#include "backup/restic_watch.hpp"
#include "backup/restore/restore_request.hpp"
#include "backup/snapshots.hpp"
#include "backup/snapshots/snapshot_requests.hpp"
#include "backup/targets/ftp_target.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::backup {

// True when restic's answer to "restic init" says the repository is there already.
bool resticSaysRepoExists(std::string_view said);

// How long backups wait for things that may hang. The defaults are the operating values; tests
// give shorter ones.
struct BackupTimes {
    // The stall watchdog of a supervised restic run.
    WatchTimes watch{};
    // How long a backup or prune waits for a free FTP host slot.
    std::chrono::milliseconds ftpSlotWait = std::chrono::minutes(15);
    // How long a backup job may run; unset: backupMaxDuration().
    std::optional<std::chrono::milliseconds> jobTimeLimit{};
};

class BackupJobs;

// A finished backup as the backup routes answer it.
struct BackupResult {
    std::string SnapshotID;
    // restic's "data_added": bytes of new data before compression.
    std::int64_t SizeBytes = 0;
    // The German report.
    std::string Log;
    // The repository's snapshots after the retention; unset when they could not be listed.
    std::optional<std::vector<ResticSnapshot>> CurrentSnapshots;
    std::string PruneError;

    static constexpr auto fields() {
        using R = BackupResult;
        return std::tuple{
            field("snapshot_id", &R::SnapshotID),
            field("size_bytes", &R::SizeBytes),
            field("log", &R::Log),
            field("current_snapshots", &R::CurrentSnapshots),
            field("prune_error", &R::PruneError),
        };
    }
};

// The backup routes' handler: the agent configuration and the waits. Every request carries its
// whole target and password; the repositories and the prune state files are the only record.
struct BackupHandler {
    const Config* cfg;
    BackupTimes times{};
    // The job table of the asynchronous backups; unset: the process's.
    BackupJobs* jobs = nullptr;

    // POST /api/v1/backup/start: the backup of /run in the background, answered at once with
    // the job's token.
    void Start(http::Context& ctx) const;

    // GET /api/v1/backup/status/:token: running, or the result or the error of the job.
    void Status(http::Context& ctx) const;

    // GET /api/v1/backup/sftp-pubkey: the public key the panel puts on SFTP servers, made on
    // first use.
    void SFTPPubkey(http::Context& ctx) const;

    // POST /api/v1/backup/run: one backup, answered when it is finished.
    void Run(http::Context& ctx) const;

    // One whole backup: the target prepared (FTP: lftp, the host's slot, the stage; SFTP: the
    // client block), the repository made when missing, the names checked, the scope's paths
    // gathered (databases dumped into a private directory that is gone when the run ends), the
    // local disk checked, restic run under the stall watchdog and the retention applied; for FTP
    // the stage is uploaded at the end, while the host's slot is still held, and only after a
    // successful backup. The first failing step gives the BackupError of its status and message.
    std::expected<BackupResult, BackupError> runBackupCore(std::stop_token stop,
                                                           RunBackupRequest request) const;

    // POST /api/v1/backup/test: whether a target the panel is about to save works.
    void TestConnection(http::Context& ctx) const;

    // The address restic is given for the request's repository.
    std::string repoURL(const RepoTarget& request) const;
    std::string repoURL(const RepositoryRequest& request) const {
        return repoURL(request.repoTarget());
    }

    // restic's whole environment for the repository at `repo`.
    ResticEnv buildEnv(const std::string& repo, const RepoTarget& request) const;
    ResticEnv buildEnv(const std::string& repo, const RepositoryRequest& request) const {
        return buildEnv(repo, request.repoTarget());
    }

    // POST /api/v1/backup/:username/snapshots: the repository's snapshots; none when there is
    // no repository at the address.
    void Snapshots(http::Context& ctx) const;

    // POST /api/v1/backup/:username/forget: forgets one snapshot (its data stays until a later
    // prune) and answers the snapshots that remain; for FTP the stage is uploaded afterwards.
    void ForgetSnapshot(http::Context& ctx) const;

    // POST /api/v1/backup/:username/browse: one directory level inside a snapshot.
    void Browse(http::Context& ctx) const;

    // GET /api/v1/backup/local-mount: whether a share is mounted under the local backup path.
    void BackupMountStatus(http::Context& ctx) const;

    // POST /api/v1/backup/local-mount: mounts an NFS or CIFS share under the local backup path
    // through an enabled systemd mount unit and checks that it takes writes; a share that does
    // not mount or refuses writes leaves no unit behind.
    void ApplyBackupMount(http::Context& ctx) const;

    // DELETE /api/v1/backup/local-mount: stops and removes the mount unit and the CIFS login.
    void RemoveBackupMount(http::Context& ctx) const;

    // POST /api/v1/backup/:username/restore: puts back one part of a snapshot by type (homes,
    // databases, mail, certificates, configuration or single files), fixes the mail ownership,
    // reloads the services the type touches and imports the restored MariaDB dumps; answered
    // with the German report when all of it has finished.
    void Restore(http::Context& ctx) const;

    // Creates the MariaDB database `name` as MariaDB's root when it is missing (the password,
    // when set, only in a 0600 option file) and loads the dump at `dumpPath` into it as the
    // database's own loading account, with the client's --sandbox, so the dump runs as SQL with
    // the database's rights and nothing else. Failures: "invalid database name: \"<name>\"",
    // "create mysql config file: …", "write mysql config: …", "create database <name>: <error>:
    // <stderr>", "open sql file: …", "mysql import <name>: <loading account's error>", "mysql
    // import <name>: <error>: <stderr>".
    Result<void> importDatabase(const std::string& name, const std::string& dumpPath) const;

    // Makes sure the repository exists: it does when restic can list its snapshots, or when
    // "restic init" refuses because one is there already; a new one starts without the prune
    // history of an older one at the same address. Failure: "restic init: <restic's output>".
    Result<void> ensureRepo(std::stop_token stop, const ResticEnv& env) const;

    // The local staging copy of an FTP target's repository `segment`: BACKUP_LOCAL_PATH joined
    // with "_ftpstage" and the segment.
    std::string ftpStageDir(std::string_view segment) const;

    // Makes the FTP target's repository `segment` readable on local disk: lftp installed, then
    // the stage made usable (ensureFTPStageLocal). Its errors unchanged.
    Result<void> ensureFTPReadable(std::stop_token stop, const RestoreLikeFTP& ftp,
                                   std::string_view segment) const;

    // Dumps the MariaDB database `name` with mysqldump into <dir>/<name>.sql, the root password
    // (MARIADB_ROOT_PASS, when set) only in a 0600 option file that is gone when the dump ends.
    // Ends when `stop` is requested. Failures: "invalid database name: \"<name>\"", "create
    // mysql config file: …", "write mysql config: …", "create dump file: …", "mysqldump <name>:
    // <error>: <mysqldump's error output>".
    Result<void> dumpDatabase(std::stop_token stop, const std::string& name,
                              const std::string& dir) const;

    // Dumps the PostgreSQL database `name` with pg_dump run as the postgres user into
    // <dir>/<name>.pgsql (the agent opens the file). Failures: "invalid database name: …",
    // "create dump file: …", "pg_dump <name>: <error>: <pg_dump's error output>".
    Result<void> dumpPGDatabase(std::stop_token stop, const std::string& name,
                                const std::string& dir) const;

    // Removes the prune error file and the stamp of the repository `env` addresses.
    void clearStalePruneState(const ResticEnv& env) const;

    // Clears stale locks and saves `paths` under the stall watchdog; the summary restic printed.
    Result<ResticSummary> runResticBackup(std::stop_token stop, const ResticEnv& env,
                                          const std::vector<std::string>& paths) const;

    // Forgets all but the newest `keep` snapshots of the repository, whatever their host, paths
    // or tags, may start the background prune, and lists what remains. Failure:
    // "restic forget: <error>: <restic's output>".
    Result<std::vector<ResticSnapshot>> runResticForget(std::stop_token stop, const ResticEnv& env,
                                                        std::int64_t keep,
                                                        const std::string& ftpHost) const;

    // Starts the background prune of the repository when its last successful prune is a week
    // old or there was none, unless one runs already; returns at once.
    void maybePrune(const ResticEnv& env, const std::string& ftpHost) const;

    // The failure the last background prune of the repository recorded, taken out so that it is
    // reported once; empty when there is none.
    std::string takePendingPruneError(const ResticEnv& env) const;
};

}  // namespace tamrel::backup
