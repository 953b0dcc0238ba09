/*
 * Deletes one site vhost together with its ".disabled" copy. The customer's lock is taken first,
 * then the ownership of both files is checked, and only then are they removed in a webserver
 * transaction, so check and removal fall under the same lock.
 */
#include "sites/vhosts/site_vhost_removal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/vhosts/foreign_vhost.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"

namespace tamrel::sites {

Outcome<> removeSiteVhost(const Config& cfg, const std::string& user, const std::string& domain,
                          const NginxTransactionPaths& webserver) {
    // tryLock does not wait: a busy customer is refused at once. The guard lives until the
    // function returns and so covers the whole transaction.
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return refuse(409, fmt::format("another request is changing customer {}", user),
                      "Site change already in progress");
    }
    const std::string vhost = siteVhostPath(cfg, user, domain);
    if (auto foreign = foreignVhostFile({vhost, vhost + ".disabled"}, user)) {
        return refuse(409, fmt::format("{} belongs to another customer", *foreign),
                      "Vhost belongs to another customer");
    }

    auto done = nginx::applyWebserverChange(
        cfg, fmt::format("remove-vhost {} {}", user, domain),
        [&]() -> Result<void> {
            // ENOENT passes, so a repeated removal succeeds; another error, such as EACCES, fails
            // the callback with the path and the reason.
            if (::unlink(vhost.c_str()) != 0 && errno != ENOENT) {
                return fail(
                    fmt::format("remove vhost: remove {}: {}", vhost, std::strerror(errno)));
            }
            ::unlink((vhost + ".disabled").c_str());
            // The ".disabled" copy need not exist, so the result of its unlink does not decide the
            // outcome.
            return {};
        },
        {}, webserver);
    if (!done) {
        logError("remove-vhost failed (rolled back)",
                 {{"username", user}, {"domain", domain}, {"error", done.error()}});
        return refuse(500, done.error().text(),
                      "Vhost-Entfernung abgebrochen — nginx zurückgerollt");
    }
    logInfo("vhost removed (files kept)", {{"username", user}, {"domain", domain}});
    return {};
}

}  // namespace tamrel::sites
