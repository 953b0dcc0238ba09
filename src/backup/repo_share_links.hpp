#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// restic runs as root and writes its locks and packs into the repository's directories. On a
// network share the server decides what those are: checkRepositoryTree finds no link before
// restic runs, but the server can put one back the moment after, and root's writes would follow
// it to any file of this host. So the mount that holds the local repository `repo` (or its
// nearest existing parent) is made to follow no link at all ("nosymfollow", set on the mount
// by the kernel's mount attributes; the kernel then refuses every link on it, whoever put it
// there and whenever): a network file system (NFS, CIFS/SMB, FUSE) wherever it is mounted, and
// any mount at or below the backup path `backupPath`, where the agent mounts the backup share.
// The root file system and other local mounts are left as they are: only root writes there.
// Failures: "nosymfollow <mount point>: <reason>", or "stat <path>: …".
Result<void> followNoLinksOnShare(const std::string& repo, const std::string& backupPath);

}  // namespace tamrel::backup
