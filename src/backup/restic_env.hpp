#pragma once

#include <string>
#include <vector>

namespace tamrel::backup {

// restic's whole environment: "NAME=value" entries, the agent's own environment followed by the
// repository address, its password and, for S3, the access keys. Secrets reach restic only here,
// never on its command line.
using ResticEnv = std::vector<std::string>;

}  // namespace tamrel::backup
