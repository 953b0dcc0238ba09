/*
 * Lists one directory of a snapshot by running restic's ls and handing its output to
 * browseEntries. The target has to be readied before restic runs, and its failure is passed on
 * unchanged. The request's snapshot id and `dir` must already be normalised, since they go to
 * restic as they are.
 */
#include "backup/snapshots/snapshot_browse.hpp"

#include "backup/snapshots/read_target.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::backup {

Outcome<std::vector<BrowseEntry>> browseSnapshot(const BackupHandler& backup,
                                                 const BrowseRequest& request,
                                                 const std::string& dir, std::stop_token stop) {
    if (auto failed = prepareReadTarget(backup, stop, request)) {
        return refuse(failed->status, failed->err.text(), failed->message);
    }
    std::string repo = backup.repoURL(request);
    // "--" ends the options: neither the id nor the directory can be read as one.
    auto listed =
        exec::runChecked({"restic", "ls", "--json", "--no-lock", "--", request.SnapshotID, dir},
                         {.env = backup.buildEnv(repo, request), .stop = stop});
    if (!listed.ok()) {
        return refuse(500, "restic ls: " + listed.result.err, "Failed to browse snapshot");
    }
    return browseEntries(listed.result.out, dir);
}

}  // namespace tamrel::backup
