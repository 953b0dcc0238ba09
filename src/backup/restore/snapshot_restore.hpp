#pragma once

#include <stop_token>
#include <string>
#include <tuple>

#include "backup/backup_handler.hpp"
#include "backup/restore/restore_request.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// What a finished restore answers: the snapshot, the type and the German report.
struct RestoreAnswer {
    std::string SnapshotID;
    std::string Type;
    std::string Log;

    static constexpr auto fields() {
        using A = RestoreAnswer;
        return std::tuple{field("snapshot_id", &A::SnapshotID), field("type", &A::Type),
                          field("log", &A::Log)};
    }
};

// One checked restore: the user name of the path, the normalised snapshot id and the request,
// whose type, file paths and mail entries have been checked.
struct SnapshotRestore {
    std::string username;
    std::string snapshotID;
    RestoreRequest request;
};

// Readies the read target, then runs the plan's restic restores (homes through a private stage
// below WEB_ROOT that is then moved into place, dumps into a private temporary directory, the
// rest into "/"), fixes the mail ownership and reloads the services the type touches (failures
// there only log), and imports the restored dumps the selection names. restic runs to its end
// even when the caller hangs up: a restore half-way is worse than one nobody waits for.
// Refusals: the target's (500 SFTP, 502 FTP); 500 "Failed to create temp directory"; 400
// "Invalid file path"; 500 "restic restore: <stderr>" / "Restore failed"; 500 placement error /
// "Restore failed"; 500 "db import <name>: <error>" / "Database import failed".
Outcome<RestoreAnswer> restoreSnapshot(const BackupHandler& backup, const SnapshotRestore& restore,
                                       std::stop_token stop);

}  // namespace tamrel::backup
