#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/php/php_paths.hpp"

namespace tamrel::runtimes {

// Shared pools whose customer no longer needs them: the customer has an own master configuration
// (customerFPMMasterConfPath), or its Linux user is gone.

inline constexpr std::string_view fpmOrphanBackupDir = "/var/lib/tamrel/fpm-orphan-backup";

// The shared pool directories of every branch, "<root>/<version>/fpm/pool.d", and where their
// orphans are kept; a test gives its own.
struct OrphanPoolPaths {
    std::string poolDirsGlob = php::poolDirsGlob();
    std::string backupDir{fpmOrphanBackupDir};
};

// Moves such pools of the branch `version` (every branch when empty) into the backup directory as
// "<version>-<user>-<YYYYMMDD-HHMMSS>.conf"; www.conf always stays. Returns each branch that lost
// a pool once. Failures are logged and the file stays in service.
std::vector<std::string> MoveOrphanSharedFPMPools(std::string_view version,
                                                  const OrphanPoolPaths& paths = {});

// The start-up form: moves orphans of every branch, then restarts each shared master that lost a
// pool.
void cleanupOrphanSharedFPMPools();

}  // namespace tamrel::runtimes
