/*
 * Puts a customer's staging vhost into service while holding the customer's lock. The claim on
 * domain and file is checked first; nginx::applyChange then has renderStagingVhost write the file
 * and handles test and reload, and each kind of failure gets its own refusal.
 */
#include "sites/vhosts/staging_vhost_change.hpp"

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/refusal_answer.hpp"
#include "sites/vhosts/staging_vhost.hpp"

namespace tamrel::sites {

Outcome<RenderedStagingVhost> renderSiteStagingVhost(const Config& cfg, const std::string& user,
                                                     const StagingVhostRequest& r,
                                                     const std::string& vhostDir) {
    // The guard is held until the function returns, so the write, the test and the reload all
    // happen under the lock.
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return tamrel::refuse(409, fmt::format("another request is changing customer {}", user),
                              "Site change already in progress");
    }
    // The dots of the domain become hyphens: user "u1" with "dev.shop.de" gets
    // "u1-staging-dev-shop-de.conf".
    const std::string path = stagingVhostPath(user, r.StagingDomain, vhostDir);
    if (auto ok = customer::checkVhostClaim(
            cfg, {.customer = user, .serverNames = {r.StagingDomain}, .files = {path}});
        !ok) {
        return tamrel::refuse(409, ok.error().text(), "Domain wird bereits verwendet");
    }
    // A broken staging vhost never stays enabled; one that nginx accepted stays when only the
    // reload fails.
    const nginx::Change plan{
        .service = "staging vhost",
        .reload = {.by = nginx::Reload::command,
                   .command = cfg.nginxReloadCmd,
                   .keepOnFailure = true},
        .files = {path},
    };
    // renderStagingVhost checks domain, PHP version and path again before it writes, so a bad
    // value leaves the file untouched.
    auto applied = nginx::applyChange(plan, writing([&] {
                                          return renderStagingVhost(path, user, r.PHPVersion,
                                                                    r.StagingPath, r.StagingDomain);
                                      }));
    if (!applied) {
        return refuseFor(applied.error(), {.write = {500, "Konnte Staging-Vhost nicht schreiben"},
                                           .check = {500, "nginx -t fehlgeschlagen"}});
    }
    // With keepOnFailure a failed reload comes back inside a successful result, so the check above
    // does not see it and it needs this one.
    if (applied->failedReload) {
        return tamrel::refuse(500, applied->failedReload->error.text(),
                              "nginx reload fehlgeschlagen");
    }
    logInfo("staging vhost rendered", {{"username", user}, {"path", path}});
    return RenderedStagingVhost{.Path = path};
}

}  // namespace tamrel::sites
