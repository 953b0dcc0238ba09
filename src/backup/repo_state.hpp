#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backup/restic_env.hpp"
#include "core/config/config.hpp"

namespace tamrel::backup {

// The key of the repository `env` addresses: the SHA-256 digest of the value of its first
// "RESTIC_REPOSITORY=" entry, in 64 lowercase hex digits; none when there is no such entry or
// its value is empty.
std::optional<std::string> repoKey(const ResticEnv& env);

// Where the agent keeps its state of every repository, whatever the target kind:
// ".prune-stamps" inside the local backup path.
std::string pruneStateDir(const Config& cfg);

// The empty file whose modification time is the last successful prune of the repository.
std::string pruneStampFile(const std::string& stateDir, std::string_view key);

// The failure of the last prune of the repository, until a backup reports it.
std::string pruneErrorFile(const std::string& stateDir, std::string_view key);

}  // namespace tamrel::backup
