#pragma once

#include <optional>
#include <stop_token>

#include "backup/backup_error.hpp"
#include "backup/backup_handler.hpp"
#include "backup/repo_address.hpp"
#include "backup/repo_share_links.hpp"
#include "backup/repo_tree_check.hpp"
#include "backup/targets/ssh_client_block.hpp"

namespace tamrel::backup {

// Readies the target of a request that reads a repository (listing, forget, browse, restore):
// for SFTP the client block of the host, for FTP lftp and the local stage of the repository, for
// a local repository (which may lie on a network share) a mount that follows no link where the
// share's server may put one, and the check that it holds only files and directories. No
// FTP host slot is taken. The failure as the routes answer it (500 SFTP, 502 FTP).
template <class Request>
std::optional<BackupError> prepareReadTarget(const BackupHandler& handler, std::stop_token stop,
                                             const Request& request) {
    if (request.Target == "sftp") {
        auto auth = ensureSFTPBackupAuth(request.SFTPHost, request.SFTPPort, request.SFTPUser);
        if (!auth) {
            return BackupError{500, "SFTP-Authentifizierung konnte nicht eingerichtet werden",
                               auth.error()};
        }
    }
    if (request.Target == "ftp") {
        auto segment = repoSegment(request.CustomerID, request.IncludePanelState,
                                   request.IncludeNodeState, request.NodeServerID);
        if (auto staged = handler.ensureFTPReadable(stop, restoreLikeFTP(request), segment);
            !staged) {
            return BackupError{502, "FTP-Backup konnte nicht geladen werden", staged.error()};
        }
    }
    if (request.Target == "local") {
        const std::string repo = handler.repoURL(request);
        if (auto unfollowed = followNoLinksOnShare(repo, handler.cfg->backupLocalPath);
            !unfollowed) {
            return BackupError{500, "Backup-Repository enthält Links oder Gerätedateien",
                               unfollowed.error()};
        }
        if (auto plain = checkRepositoryTree(repo); !plain) {
            return BackupError{500, "Backup-Repository enthält Links oder Gerätedateien",
                               plain.error()};
        }
    }
    return std::nullopt;
}

}  // namespace tamrel::backup
