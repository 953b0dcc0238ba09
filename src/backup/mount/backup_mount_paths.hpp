#pragma once

#include <string>

#include "core/config/agent_paths.hpp"
#include "core/systemd/systemd_paths.hpp"

namespace tamrel::backup {

// Where the share of the backup path is set up: the directory the CIFS login is kept in, the
// login itself and the directory of the mount unit.
struct BackupMountPaths {
    std::string configDir = agentpaths::configDir();
    std::string credentials = agentpaths::backupMountCredentials();
    std::string unitDir = systemd::unitDir();
    // The agent's own root-only folder (0700) and, in it, where the share is mounted: only root
    // passes the folder, whatever modes the server gives the share. The backup path is a link to
    // the share.
    std::string privateDir = "/var/lib/tamrel/backup-mount";
    std::string share = "/var/lib/tamrel/backup-mount/share";
};

// The CIFS login of the backup path's share is agentpaths::backupMountCredentials(), in
// agentpaths::configDir(); the mount unit of the backup path is written to systemd::unitDir().

// The file written and removed to see that the mounted share takes writes.
inline constexpr const char* backupMountProbeName = ".tamrel-mount-probe";

inline constexpr const char* procSelfMounts = "/proc/self/mounts";

}  // namespace tamrel::backup
