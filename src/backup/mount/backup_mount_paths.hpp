#pragma once

namespace tamrel::backup {

// The CIFS login of the backup path's share is agentpaths::backupMountCredentials(), in
// agentpaths::configDir(); the mount unit of the backup path is written to systemd::unitDir().

// The file written and removed to see that the mounted share takes writes.
inline constexpr const char* backupMountProbeName = ".tamrel-mount-probe";

inline constexpr const char* procSelfMounts = "/proc/self/mounts";

}  // namespace tamrel::backup
