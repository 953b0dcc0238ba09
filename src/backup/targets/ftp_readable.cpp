/*
 * Makes one segment's FTP stage ready to be read. The stage lies under backupLocalPath, and
 * ensureLftp runs first because ensureFTPStageLocal may have to download the repository with lftp.
 */
#include "backup/backup_handler.hpp"
#include "backup/path_join.hpp"
#include "backup/targets/ftp_staging.hpp"
#include "backup/targets/lftp_run.hpp"
#include "backup/targets/target_paths.hpp"

namespace tamrel::backup {

std::string BackupHandler::ftpStageDir(std::string_view segment) const {
    return joinPaths({cfg->backupLocalPath, ftpStageFolder, segment});
}

Result<void> BackupHandler::ensureFTPReadable(std::stop_token stop, const RestoreLikeFTP& ftp,
                                              std::string_view segment) const {
    if (auto lftp = ensureLftp(stop); !lftp) return lftp;
    return ensureFTPStageLocal(stop, ftpStageDir(segment), ftp, segment);
}

}  // namespace tamrel::backup
