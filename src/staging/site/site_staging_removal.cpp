/*
 * Takes a staging copy apart in the order vhost, databases, directory, so the vhost goes before
 * the files it serves. All database entries are checked in a pass of their own first, and a
 * refusal there is the only error returned. From then on each step runs whether or not the one
 * before it worked.
 */
#include "staging/site/site_staging_removal.hpp"

#include <chrono>

#include "core/log/log.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/home/staging_files.hpp"
#include "staging/publish/staging_vhost_publish.hpp"

namespace tamrel::staging {

Outcome<void> removeSiteStaging(const Config& cfg, const DeleteStagingRequest& r,
                                std::stop_token stop, const std::string& home) {
    // A separate loop, not part of the drop loop: a refusal at the third entry must not come after
    // the first two were dropped.
    for (const StagingDB& entry : r.databases) {
        if (!stagingEntryNamed(entry)) continue;
        if (auto refused = stagingEntryRefusal(entry, stop)) {
            return refuse(403, *refused, "Datenbank nicht erlaubt");
        }
    }
    // The 300 seconds are shared by all database drops; the vhost and directory steps take no
    // limit.
    const DBLimits limits{.stop = stop,
                          .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300)};
    if (!r.nginxConfigPath.empty()) {
        // The path comes from the request, so it is matched against the customer before anything
        // is deleted. A mismatch skips only this step.
        if (!ownStagingVhost(r.username, r.nginxConfigPath)) {
            logWarn("staging: vhost left alone, not a staging vhost of the customer",
                    {{"user", r.username}, {"path", r.nginxConfigPath}});
        } else if (auto removed = removeStagingVhost(cfg, r.nginxConfigPath); !removed) {
            logWarn("staging: vhost removal failed",
                    {{"path", r.nginxConfigPath}, {"error", removed.error()}});
        }
    }
    for (const StagingDB& entry : r.databases) dropStagingDB(limits, entry);
    if (auto removed =
            removeStagingDir(home.empty() ? stagingHome(r.username) : home, r.stagingPath);
        !removed) {
        logWarn("staging: directory removal failed",
                {{"path", r.stagingPath}, {"error", removed.error()}});
    }
    logInfo("staging removed", {{"username", r.username}, {"staging_path", r.stagingPath}});
    return {};
}

}  // namespace tamrel::staging
