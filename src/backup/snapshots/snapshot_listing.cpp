/*
 * Readies the repository's target, lists its snapshots through listResticSnapshots and turns a
 * failure into a refusal with a fitting message.
 */
#include "backup/snapshots/snapshot_listing.hpp"

#include "backup/snapshots/read_target.hpp"

namespace tamrel::backup {

Outcome<std::vector<ResticSnapshot>> listSnapshots(const BackupHandler& backup,
                                                   const SnapshotsRequest& request,
                                                   std::stop_token stop) {
    if (auto failed = prepareReadTarget(backup, stop, request)) {
        return refuse(failed->status, failed->err.text(), failed->message);
    }
    std::string repo = backup.repoURL(request);
    auto listed = listResticSnapshots(stop, backup.buildEnv(repo, request));
    if (!listed) {
        // The start of the error text tells unreadable output from a failed restic run, so
        // parseSnapshots must keep its "parse snapshots" prefix.
        const std::string& why = listed.error().text();
        return refuse(500, why,
                      why.starts_with("parse snapshots") ? "Failed to parse snapshots"
                                                         : "Failed to list snapshots");
    }
    return std::move(*listed);
}

}  // namespace tamrel::backup
