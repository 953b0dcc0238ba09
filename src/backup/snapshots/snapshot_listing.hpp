#pragma once

#include <stop_token>
#include <vector>

#include "backup/backup_handler.hpp"
#include "backup/snapshots.hpp"
#include "backup/snapshots/snapshot_requests.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// The repository's snapshots, after the read target is readied; none when there is no
// repository at the address. Refusals: the target's (500 SFTP, 502 FTP); 500 with restic's error
// and "Failed to parse snapshots" when its answer does not read, else "Failed to list snapshots".
Outcome<std::vector<ResticSnapshot>> listSnapshots(const BackupHandler& backup,
                                                   const SnapshotsRequest& request,
                                                   std::stop_token stop);

}  // namespace tamrel::backup
