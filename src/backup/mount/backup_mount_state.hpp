#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "backup/mount/backup_mount_paths.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// What the backup mount routes answer about the backup path: whether a file system is mounted
// there, the type and source of its mount line, and the free space; what is not known is left
// out of the answer.
struct BackupMountState {
    std::string path;
    bool mounted = false;
    std::optional<std::string> fsType;
    std::optional<std::string> source;
    std::optional<std::uint64_t> freeBytes;

    static constexpr auto fields() {
        using S = BackupMountState;
        return std::tuple{
            field("path", &S::path).path(),
            field("mounted", &S::mounted),
            leftOutWhenEmpty("fs_type", &S::fsType),
            leftOutWhenEmpty("source", &S::source),
            leftOutWhenEmpty("free_bytes", &S::freeBytes),
        };
    }
};

// The state of the backup path `path`: mounted when the share it links to (or, set up earlier,
// the path itself) is a mount point, with the mount line when the mount table has one for it;
// the free space only when it can be asked for (which makes the path, 0700, when it is missing).
BackupMountState readBackupMountState(const std::string& path, const BackupMountPaths& paths = {});

}  // namespace tamrel::backup
