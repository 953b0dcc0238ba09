#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "backup/restic_env.hpp"
#include "backup/restic_version.hpp"

namespace tamrel::backup {

// Runs "restic unlock", which removes only the locks restic judges stale; its outcome does not
// matter, since the backup waits for a live lock anyway.
void removeStaleLocks(std::stop_token stop, const ResticEnv& env);

// The arguments of a backup of `paths` (restic's JSON output, the containers' storage left out),
// with the lock wait where `version` has it.
std::vector<std::string> resticBackupArgs(const ResticVersion& version,
                                          const std::vector<std::string>& paths);

}  // namespace tamrel::backup
