#pragma once

#include <stop_token>

#include "backup/restic_env.hpp"

namespace tamrel::backup {

// Runs "restic unlock", which removes only the locks restic judges stale; its outcome does not
// matter, since the backup waits for a live lock anyway.
void removeStaleLocks(std::stop_token stop, const ResticEnv& env);

}  // namespace tamrel::backup
