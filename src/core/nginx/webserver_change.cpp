/*
 * Applies a vhost change through applyChange and turns its refusal into an error naming the server
 * at fault.
 */
#include "core/nginx/webserver_change.hpp"

#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::nginx {

Result<void> applyWebserverChange(const Config& cfg, std::string_view label,
                                  const ConfigChange& change,
                                  const std::vector<std::string>& alsoCapture,
                                  const NginxTransactionPaths& paths) {
    Change plan{.label = label,
                .reload = {.by = Reload::webserver},
                .vhostDirs = enabledVhostDirs(cfg, paths.sitesEnabled)};
    // The enabled directories serve both for making log directories and as the start of the
    // snapshot. A file the change writes outside the snapshot would not be put back, so callers
    // name such files in alsoCapture.
    plan.snapshot = plan.vhostDirs;
    plan.snapshot.insert(
        plan.snapshot.end(),
        {paths.sitesAvailable, paths.modsec, paths.apacheSitesEnabled, paths.apacheSitesAvailable});
    plan.snapshot.insert(plan.snapshot.end(), alsoCapture.begin(), alsoCapture.end());
    auto applied = applyChange(plan, writing(change));
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        // Index 0 of the refused step stands for nginx, any other for Apache.
        return refusalError(refusal, "nginx", refusal.which == 0 ? "nginx" : "apache", label);
    }
    logInfo("webserver change applied", {{"label", label}, {"apache", applied->apache}});
    return {};
}

}  // namespace tamrel::nginx
