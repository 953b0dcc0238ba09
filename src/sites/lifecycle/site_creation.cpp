#include "sites/lifecycle/site_creation.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/txn/intent_journal.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "sites/lifecycle/site_conflicts.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"
#include "sites/vhosts/stale_vhosts.hpp"

namespace tamrel::sites {

namespace {

// A creation sent again after it succeeded (a panel that lost the first answer) finds the site's
// vhost and its filled document root; nothing is changed and the answer says the site exists. A
// creation that died part-way leaves its intent record, and is rolled back and made again.
std::optional<std::string> siteAlreadyExists(const Config& cfg, const CreateSiteRequest& req,
                                             const SiteCreationPaths& paths) {
    const std::string vhost = siteVhostPath(cfg, req.Username, req.Domain);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(vhost, ec))) return std::nullopt;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(req.DocumentRoot, ec)) ||
        std::filesystem::is_empty(req.DocumentRoot, ec) || ec) {
        return std::nullopt;
    }
    if (unfinishedIntent(siteCreationIntent, siteCreationKey(req.Username, req.Domain),
                         paths.intents)) {
        return std::nullopt;
    }
    return fmt::format("site {} of customer {} already exists ({})", req.Domain, req.Username,
                       vhost);
}

}  // namespace

Outcome<CreatedSite> createSite(const SiteHandlerState& handler, const CreateSiteRequest& req,
                                const SiteCreationPaths& paths) {
    const Config& cfg = *handler.cfg;
    // One creation per customer and per domain at a time; a request that finds another at work
    // stops before it changes anything, so its failure cannot undo what the other one made.
    auto customerGuard = customerLocks().tryLock(creationCustomerKeys(req.Username));
    if (!customerGuard) {
        return tamrel::refuse(
            409, fmt::format("another request is creating a site for customer {}", req.Username),
            "Site creation already in progress");
    }
    const std::string vhostName = lowerDomain(
        std::filesystem::path(siteVhostPath(cfg, req.Username, req.Domain)).filename().string());
    auto domainGuard = domainLocks().tryLock({lowerDomain(req.Domain), "vhost file " + vhostName});
    if (!domainGuard) {
        return tamrel::refuse(
            409, fmt::format("another request is creating a site for domain {}", req.Domain),
            "Site creation already in progress");
    }
    if (auto conflict = siteCreationConflict(cfg, req)) {
        return tamrel::refuse(409, *conflict, "Site conflicts with an existing site");
    }
    if (auto existing = siteAlreadyExists(cfg, req, paths)) {
        return tamrel::refuse(409, *existing, "Site already exists");
    }
    if (siteAppType(req) == "php") {
        if (auto conflict = runtimes::ownFPMMasterConflict(customerRuntimeRequest(req))) {
            return tamrel::refuse(409, *conflict,
                                  "The customer's own PHP-FPM master cannot serve this site");
        }
    }

    if (auto ok = provisionSite(handler, req, paths); !ok) {
        logError("site provisioning failed",
                 {{"error", ok.error()}, {"username", req.Username}, {"domain", req.Domain}});
        return tamrel::refuse(500, ok.error().text(), "Site provisioning failed");
    }
    logInfo("site created",
            {{"username", req.Username}, {"domain", req.Domain}, {"php_version", req.PHPVersion}});
    return CreatedSite{.Username = req.Username,
                       .Domain = req.Domain,
                       .DocumentRoot = req.DocumentRoot,
                       .PHPVersion = req.PHPVersion};
}

}  // namespace tamrel::sites
