#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_handler.hpp"
#include "backup/snapshots/browse_listing.hpp"
#include "backup/snapshots/snapshot_requests.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// The entries of directory `dir` (as browseDirectory gives it) in the request's snapshot (its id
// in restic's form), after the read target is readied. Refusals: the target's (500 SFTP, 502
// FTP); 500 "restic ls: <stderr>" / "Failed to browse snapshot".
Outcome<std::vector<BrowseEntry>> browseSnapshot(const BackupHandler& backup,
                                                 const BrowseRequest& request,
                                                 const std::string& dir, std::stop_token stop);

}  // namespace tamrel::backup
