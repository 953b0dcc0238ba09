/*
 * Deletes a snapshot from a repository's listing and answers with what remains. The order matters:
 * the target is readied, restic forgets the snapshot, an FTP stage is uploaded, and the rest is
 * listed with the same environment. Only the first two steps can refuse the request; later
 * failures leave it a success.
 */
#include "backup/snapshots/snapshot_forget.hpp"

#include "backup/repo_address.hpp"
#include "backup/restic_version.hpp"
#include "backup/snapshots/read_target.hpp"
#include "backup/targets/ftp_staging.hpp"
#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup {

Outcome<std::vector<ResticSnapshot>> forgetSnapshot(const BackupHandler& backup,
                                                    const ForgetRequest& request,
                                                    const std::string& id, std::stop_token stop) {
    if (auto failed = prepareReadTarget(backup, stop, request)) {
        return refuse(failed->status, failed->err.text(), failed->message);
    }
    std::string repo = backup.repoURL(request);
    ResticEnv env = backup.buildEnv(repo, request);
    ResticVersion version = installedResticVersion();
    std::vector<std::string> argv = resticCommand(version, {"restic", "forget"}, {id});
    LockWait lockWait(version, stop);
    exec::CheckedRun forget;
    // The command runs at least once and is repeated only while it fails and LockWait, judging by
    // its output, allows another try.
    do
        forget =
            exec::runChecked(argv, {.env = env, .capture = exec::Capture::combined, .stop = stop});
    while (!forget.ok() && lockWait.again(forget.said()));
    if (!forget.ok()) {
        return refuse(500, "restic forget: " + std::string(forget.said()),
                      "Failed to delete snapshot");
    }
    if (request.Target == "ftp") {
        auto segment = repoSegment(request.CustomerID, request.IncludePanelState,
                                   request.IncludeNodeState, request.NodeServerID);
        // restic changed only the local stage, so the FTP server keeps the old state until this
        // upload succeeds.
        auto uploaded =
            lftpMirrorUp(stop, backup.ftpStageDir(segment), restoreLikeFTP(request), segment);
        if (!uploaded) {
            logError("ftp mirror-up after forget failed", {{"error", uploaded.error()}});
        }
    }
    auto remaining = listResticSnapshots(stop, env);
    // The snapshot is already forgotten here, so a failed listing gives an empty list and not a
    // refusal that would suggest nothing was deleted.
    if (!remaining) return std::vector<ResticSnapshot>{};
    return std::move(*remaining);
}

}  // namespace tamrel::backup
