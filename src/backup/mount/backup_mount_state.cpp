/*
 * Asks about mounting at the place the share is really mounted, which the backup path may only
 * link to, but about free space at the backup path itself.
 */
#include "backup/mount/backup_mount_state.hpp"

#include "backup/mount/backup_mount.hpp"
#include "backup/run/disk_precheck.hpp"

namespace tamrel::backup {

BackupMountState readBackupMountState(const std::string& path, const BackupMountPaths& paths) {
    const std::string mountPoint = shareMountOf(path, paths);
    BackupMountState state{.path = path, .mounted = isMountpoint(mountPoint)};
    if (state.mounted) {
        // Without a mount line, type and source stay unset while mounted stays true.
        if (auto line = mountInfo(mountPoint)) {
            state.fsType = line->fsType;
            state.source = line->source;
        }
    }
    if (auto free = freeBytes(path)) state.freeBytes = *free;
    return state;
}

}  // namespace tamrel::backup
