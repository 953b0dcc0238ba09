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

// The arguments of a backup of `paths` (restic's JSON output, the containers' storage and the
// `mounts` left out), with the lock wait where `version` has it. The mounts are what is mounted
// below the paths (a customer's FUSE view of another folder is not the home's): left out by
// name, so restic never asks them anything. (restic's --one-file-system would also leave out
// every file of a home on an overlay, whose files report the devices of its layers.)
std::vector<std::string> resticBackupArgs(const ResticVersion& version,
                                          const std::vector<std::string>& paths,
                                          const std::vector<std::string>& mounts = {});

}  // namespace tamrel::backup
