#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backup/mount/backup_mount_paths.hpp"
#include "backup/mount/backup_mount_text.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// The NFS or CIFS share under the local backup path: a systemd mount unit, enabled so the share
// comes back after a reboot, and for CIFS the credentials file it names.

// Makes sure the mount helper of the type is there ("mount.nfs" of nfs-common, "mount.cifs" of
// cifs-utils; on PATH or in /sbin), installing its package with apt-get otherwise. Ends at
// `stop`. Failure: "install <package>: <error>: <apt-get's output>".
Result<void> ensureMountTools(std::stop_token stop, std::string_view type);

// Closes the share to every local user: the parent directory of `mountPoint` must belong to root
// and is made root-only (0700), so no one but root reaches what the server serves, whatever modes
// it gives its files. A parent that is "/" or a top-level directory is refused rather than
// closed, since that would lock users out of the system. Failures: "mount point <path>: its
// parent <parent> is a top-level directory", "mount point <path>: its parent <parent> does not
// belong to root", "open <parent>: …", "chmod <parent>: …".
Result<void> closeMountParent(const std::string& mountPoint);

// Writes the CIFS credentials file (0600, aside; its directory made 0755 when missing).
Result<void> writeCIFSCredentials(std::string_view user, std::string_view password,
                                  const BackupMountPaths& paths = {});

// Writes the mount unit of `mountPoint` (0644, aside), reloads systemd and enables the unit.
// Failures: "write <unit file>: …", "daemon-reload: <error>: <output>", "enable <unit>: <error>:
// <output>".
Result<void> writeBackupMountUnit(const std::string& mountPoint, std::string_view source,
                                  std::string_view type, std::string_view options,
                                  const BackupMountPaths& paths = {});

// Disables and stops the unit (which unmounts the share), clears its failed state, deletes its
// file and reloads systemd. Only a unit file that cannot be deleted fails ("remove <file>: …").
Result<void> removeBackupMountUnit(const std::string& mountPoint,
                                   const BackupMountPaths& paths = {});

// Whether `path` and its parent directory can both be examined (a final link not followed) and
// lie on different devices.
bool isMountpoint(const std::string& path);

// Writes the probe file ("ok", 0600) into `path` and removes it again.
Result<void> verifyMountWritable(const std::string& path);

// The file system type and source /proc/self/mounts gives for the mount at `path`.
std::optional<MountLine> mountInfo(const std::string& path);

}  // namespace tamrel::backup
