#pragma once

namespace tamrel::backup {

// The CIFS login of the backup path's share, 0600, in the agent's configuration directory.
inline constexpr const char* backupMountCredentialsPath = "/etc/tamrel/backup-mount.cred";
inline constexpr const char* backupMountCredentialsDir = "/etc/tamrel";

// Where the mount unit of the backup path is written.
inline constexpr const char* systemdUnitDir = "/etc/systemd/system";

// The file written and removed to see that the mounted share takes writes.
inline constexpr const char* backupMountProbeName = ".tamrel-mount-probe";

inline constexpr const char* procSelfMounts = "/proc/self/mounts";

}  // namespace tamrel::backup
