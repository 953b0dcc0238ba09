#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// Whether the repository directory `dir` holds only regular files and directories. restic runs
// as root and writes its packs and locks into the repository's directories: a link there (put
// by an FTP server's listing into the stage, or by an NFS server into a share) would lead those
// writes anywhere on the host, and a device node or FIFO would be opened as root. Walks without
// following links; a missing `dir` is fine (the repository is made later). Failure: "repository
// <dir> holds <entry>, which is not a regular file or directory: refused before restic runs"
// (ErrorCode::invalidInput), or "open <path>: …" / "stat <path>: …".
Result<void> checkRepositoryTree(const std::string& dir);

// "repository <dir> holds <entry>, which is not a regular file or directory"
// (ErrorCode::invalidInput): checkRepositoryTree's refusal before its ": refused before restic
// runs", also for a repository on a server whose listing shows a link.
Error repositoryEntryRefusal(const std::string& dir, const std::string& entry);

}  // namespace tamrel::backup
