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

// The share is mounted in the agent's own root-only folder (BackupMountPaths::share), so that
// no local user reaches it whatever modes its server gives it, and the backup path (the setting
// BACKUP_LOCAL_PATH) is a symbolic link to it. No folder the agent does not own is changed.

// Whether the cleaned backup path `path` can become that link: an absolute path other than "/"
// and outside the agent's folder, whose parent (made 0755 with its missing parents) only root
// can change (a root-owned folder in /tmp counts), so that no one else can swap the path while root
// links it; and the path missing, a link to the share already, an empty directory, or a mount of an
// earlier set-up. Refusal (ErrorCode::invalidInput): "BACKUP_LOCAL_PATH <path>: <why>".
Result<void> checkBackupPath(const std::string& path, const BackupMountPaths& paths = {});

// Makes the agent's folder and the share's mount point in it, each 0700 and root's.
// Failures: "mkdir <dir>: …", "chmod <dir>: …".
Result<void> makeShareMountPoint(const BackupMountPaths& paths = {});

// Puts a link to the share at `path`, in place of an empty directory there. Failures: "BACKUP_
// LOCAL_PATH <path>: holds files …" (ErrorCode::invalidInput), "symlink <path>: …".
Result<void> linkBackupPath(const std::string& path, const BackupMountPaths& paths = {});

// Removes the link at `path` when it leads to the share.
void unlinkBackupPath(const std::string& path, const BackupMountPaths& paths = {});

// Where the share of the backup path `path` is mounted: the share's mount point when `path` links
// there, else `path` itself (the mount of an earlier set-up).
std::string shareMountOf(const std::string& path, const BackupMountPaths& paths = {});

// The file of the mount unit of `mountPoint`.
std::string backupMountUnitFile(const std::string& mountPoint, const BackupMountPaths& paths = {});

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
