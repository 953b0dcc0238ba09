#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backup/dr/recovery_progress.hpp"
#include "backup/dr/recovery_request.hpp"
#include "backup/restic_env.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::backup::dr {

// A refused recovery request: the status, the error text and the German message.
struct RecoveryRefusal {
    int status;
    std::string error;
    std::string message;
};

// Rebuilds a panel host or a node from the state archive in its repository: lists the
// snapshots, previews a panel snapshot's metadata, runs one restore at a time in the background
// and reports its progress.
struct RecoveryHandler {
    const Config* cfg;
    std::shared_ptr<RecoveryProgress> progress = std::make_shared<RecoveryProgress>();

    // POST /api/v1/recovery/list-snapshots: the repository's snapshots as restic lists them.
    void ListSnapshots(http::Context& ctx) const;
    // POST /api/v1/recovery/preview: the panel metadata of one snapshot; 404 for a snapshot
    // without any (a customer backup).
    void Preview(http::Context& ctx) const;
    // POST /api/v1/recovery/restore-panel: starts the panel host's restore (ten steps); on the
    // panel host only.
    void RestorePanel(http::Context& ctx) const;
    // POST /api/v1/recovery/restore-node: starts a node's restore (six steps).
    void RestoreNode(http::Context& ctx) const;
    // GET /api/v1/recovery/state: the progress and the last 50 log lines.
    void State(http::Context& ctx) const;

    // The state repository's address: "_panel", or "_node_<id>" for a node, under the target.
    std::string repoURL(const RecoveryRequest& request) const;
    // restic's environment for the address; secrets only here.
    ResticEnv buildEnv(const std::string& repo, const RecoveryRequest& request) const;

    // The panel host's restore, reporting through the progress.
    void runRestore(std::stop_token stop, const RecoveryRequest& request) const;
    // A node's restore, reporting through the progress.
    void runRestoreNode(std::stop_token stop, const RecoveryRequest& request) const;

    // Refuses a host that holds customers: entries in the customer roots (/var/www/customers
    // and WEB_ROOT), or customers in the panel database (tamrel_sitedesk and the DB_NAME of the
    // panel's environment file).
    Result<void> checkEmpty(std::stop_token stop) const;
    // Recreates the groups and customer accounts of the maps with their ids and hashes, and
    // their homes.
    Result<void> restoreUsers(std::stop_token stop, const std::string& stateDir) const;
    // Unpacks the configuration archives, each beneath its destination, and copies the host name
    // files.
    void extractEtcTarballs(std::stop_token stop, const std::string& stateDir) const;
    // Loads the full PostgreSQL dump, or the panel database's into the panel's DB_NAME.
    Result<void> restorePostgres(std::stop_token stop, const std::string& stateDir) const;
    // Loads the MariaDB dump as root.
    Result<void> restoreMariaDB(std::stop_token stop, const std::string& stateDir) const;
};

// The checks of every recovery request after binding: the snapshot id (when `snapshotChecked`)
// and, for sftp and ftp targets, the host, login and port that go into the address.
std::optional<RecoveryRefusal> checkRecoveryRequest(const RecoveryRequest& request,
                                                    bool snapshotChecked);

// Restores `snapshot` of the repository into `target` (restic restore, optionally only what
// matches `include`); the collected output on failure: "restore: <error>: <output>".
Result<void> resticRestore(std::stop_token stop, const ResticEnv& env, const std::string& snapshot,
                           const std::string& target, std::string_view include = {});

// Visits every entry below `root` in lexical order without following a link: each entry with
// whether it is a directory, a directory before its own entries, siblings by name.
void walkLexically(const std::string& root,
                   const std::function<void(const std::filesystem::path&, bool)>& visit);

// The last directory, in lexical order of a walk of `root` that follows no link, whose name
// begins with `prefix`.
std::optional<std::string> findStateDir(const std::string& root, std::string_view prefix);

}  // namespace tamrel::backup::dr
