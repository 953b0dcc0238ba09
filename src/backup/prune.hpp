#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restic_version.hpp"

namespace tamrel::backup {

// True for a prune that failed on a damaged index, which "restic repair index" can mend.
bool isRepairableIndexError(std::string_view output);

// restic's prune arguments. `maxRepack` is BACKUP_PRUNE_MAX_REPACK as set: trimmed, it bounds what
// one prune repacks, and "0" or "unlimited" set no bound; unset or empty, FTP repositories get
// "64M" so that the FTP host's slot is not held for long, the others no bound. The lock wait is
// there where `version` has it.
std::vector<std::string> pruneArgs(std::string_view maxRepack, std::string_view ftpHost,
                                   const ResticVersion& version);

// True when the repository whose stamp file is `stampFile` is due for a prune at `now`: no stamp
// that can be examined, or one a week old or older.
bool pruneDue(const std::string& stampFile, std::chrono::system_clock::time_point now);

}  // namespace tamrel::backup
