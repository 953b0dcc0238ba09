#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::runtimes {

// Shared pools whose customer no longer needs them: the customer has an own master configuration
// (customerFPMMasterConfPath), or its Linux user is gone.

inline constexpr std::string_view fpmOrphanBackupDir = "/var/lib/tamrel/fpm-orphan-backup";

// Moves such pools of the branch `version` (every branch when empty) into fpmOrphanBackupDir as
// "<version>-<user>-<YYYYMMDD-HHMMSS>.conf"; www.conf always stays. Returns each branch that lost
// a pool once. Failures are logged and the file stays in service.
std::vector<std::string> MoveOrphanSharedFPMPools(std::string_view version);

// The start-up form: moves orphans of every branch, then restarts each shared master that lost a
// pool.
void cleanupOrphanSharedFPMPools();

}  // namespace tamrel::runtimes
