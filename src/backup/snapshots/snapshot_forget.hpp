#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_handler.hpp"
#include "backup/snapshots.hpp"
#include "backup/snapshots/snapshot_requests.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// Forgets the snapshot `id` (restic's form) after the read target is readied; its data stays
// until a later prune. For FTP the stage is uploaded afterwards (a failed upload only logs).
// Gives the snapshots that remain, none when they cannot be listed. Refusals: the target's
// (500 SFTP, 502 FTP); 500 "restic forget: <output>" / "Failed to delete snapshot".
Outcome<std::vector<ResticSnapshot>> forgetSnapshot(const BackupHandler& backup,
                                                    const ForgetRequest& request,
                                                    const std::string& id, std::stop_token stop);

}  // namespace tamrel::backup
