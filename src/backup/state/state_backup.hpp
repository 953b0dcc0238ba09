#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "backup/backup_error.hpp"
#include "backup/backup_handler.hpp"
#include "backup/backup_request.hpp"
#include "backup/restic_env.hpp"

namespace tamrel::backup::state {

// The backup of a state archive in place of a customer scope: the node's state when the request
// sets include_node_state, else the panel host's, collected into a private directory that is
// gone when this returns, whatever the outcome; saved into the repository at `repo` and
// followed by the retention, whose outcome does not reach the result. The result carries the
// three-line report, no snapshot list and no prune error.
std::expected<BackupResult, BackupError> runStateArchiveBackup(const BackupHandler& handler,
                                                               std::stop_token stop,
                                                               const RunBackupRequest& request,
                                                               const std::string& repo,
                                                               const ResticEnv& env);

}  // namespace tamrel::backup::state
