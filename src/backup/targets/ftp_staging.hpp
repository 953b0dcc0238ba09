#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "backup/targets/ftp_target.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// FTP targets are served through a stage: a complete restic repository on local disk per
// repository segment, on which restic works, copied from and to the directory
// <ftpBaseDir>/<segment> on the server with lftp. Downloads and uploads of one stage run one at a
// time (a lock keyed by the stage path); every lftp run ends when `stop` is requested.

// Logs in and asks for the working directory. Failure: runLftpScript's.
Result<void> ftpConnectOK(std::stop_token stop, const RestoreLikeFTP& ftp);

// Whether the server's directory of `segment` holds a repository ("config"). Unlike a failed
// listing, a server that cannot be reached is an error, not "no": staging must never take an
// unreachable server for an empty one.
Result<bool> ftpRemoteHasConfig(std::stop_token stop, const RestoreLikeFTP& ftp,
                                std::string_view segment);

// Copies the server's directory of `segment` into `dir` (made with its parents, mode 0700),
// without permissions, without the links the server lists and without deleting anything in
// `dir`.
Result<void> lftpMirrorDown(std::stop_token stop, const std::string& dir, const RestoreLikeFTP& ftp,
                            std::string_view segment);

// Makes the server's directory of `segment` equal to the stage (files the stage lacks are
// deleted there), unless the server holds another repository there: when its "config" differs
// from the stage's, nothing is uploaded and the upload fails, so a stage never replaces a
// repository it was not made from (a changed target, or a second server saving the same segment
// to the same directory). Failures: "ftp upload: read stage config: …", "ftp upload: <remote>
// on the server holds another repository than the stage <stage>", when the upload fails on a
// server that lists a link there "ftp upload: " and the tree check's refusal of that link
// (repositoryEntryRefusal), lftp's errors.
Result<void> lftpMirrorUp(std::stop_token stop, const std::string& stage, const RestoreLikeFTP& ftp,
                          std::string_view segment);

// Makes the stage usable. A stage with its "config" is used as it is, without contacting the
// server, once checkRepositoryTree found only files and directories in it; a download that
// holds anything else, or whose directory on the server lists a link (which the download leaves
// out), is removed and refused the same way. Otherwise the server's directory is
// downloaded beside the stage and put in its place only when the download completed; when it did
// not and the server holds a repository, staging fails and the stage stays as it was (without
// "config"), so that no backup starts a new repository that the next upload would put over the
// server's. A server without a repository gives an empty stage (mode 0700). Failures: "FTP-Ziel
// nicht erreichbar: <lftp error>", "bestehendes FTP-Backup-Repo konnte nicht lokal bereitgestellt
// werden — Abbruch, um die vorhandenen Backups nicht zu überschreiben", checkRepositoryTree's
// refusal, "cancelled", and file errors of the stage.
Result<void> ensureFTPStageLocal(std::stop_token stop, const std::string& stage,
                                 const RestoreLikeFTP& ftp, std::string_view segment);

}  // namespace tamrel::backup
