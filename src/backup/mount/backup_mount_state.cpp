#include "backup/mount/backup_mount_state.hpp"

#include "backup/mount/backup_mount.hpp"
#include "backup/run/disk_precheck.hpp"

namespace tamrel::backup {

BackupMountState readBackupMountState(const std::string& path) {
    BackupMountState state{.path = path, .mounted = isMountpoint(path)};
    if (state.mounted) {
        if (auto line = mountInfo(path)) {
            state.fsType = line->fsType;
            state.source = line->source;
        }
    }
    if (auto free = freeBytes(path)) state.freeBytes = *free;
    return state;
}

}  // namespace tamrel::backup
