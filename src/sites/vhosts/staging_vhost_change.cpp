#include "sites/vhosts/staging_vhost_change.hpp"

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/txn/prior_file.hpp"
#include "sites/vhosts/staging_vhost.hpp"

namespace tamrel::sites {

Outcome<RenderedStagingVhost> renderSiteStagingVhost(const Config& cfg, const std::string& user,
                                                     const StagingVhostRequest& r,
                                                     const std::string& vhostDir) {
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return tamrel::refuse(409, fmt::format("another request is changing customer {}", user),
                              "Site change already in progress");
    }
    const std::string path = stagingVhostPath(user, r.StagingDomain, vhostDir);
    if (auto ok = customer::checkVhostClaim(
            cfg, {.customer = user, .serverNames = {r.StagingDomain}, .files = {path}});
        !ok) {
        return tamrel::refuse(409, ok.error().text(), "Domain wird bereits verwendet");
    }
    auto prior = capturePriorFile(path);
    if (!prior)
        return tamrel::refuse(500, prior.error().text(), "Konnte Staging-Vhost nicht schreiben");
    if (auto ok = renderStagingVhost(path, user, r.PHPVersion, r.StagingPath, r.StagingDomain);
        !ok) {
        return tamrel::refuse(500, ok.error().text(), "Konnte Staging-Vhost nicht schreiben");
    }
    if (auto ok = nginxTest(); !ok) {
        // A broken staging vhost never stays enabled.
        if (auto back = restorePriorFile(*prior); !back) {
            logError("rollback: failed to put the staging vhost back",
                     {{"path", path}, {"error", back.error()}});
        }
        return tamrel::refuse(500, ok.error().text(), "nginx -t fehlgeschlagen");
    }
    if (auto ok = nginxReload(cfg.nginxReloadCmd); !ok) {
        return tamrel::refuse(500, ok.error().text(), "nginx reload fehlgeschlagen");
    }
    logInfo("staging vhost rendered", {{"username", user}, {"path", path}});
    return RenderedStagingVhost{.Path = path};
}

}  // namespace tamrel::sites
