/*
 * Clones a CMS site into staging for routes that answer over HTTP. prepareCMSClone checks the
 * request, makes the directory and copies the files, and gives back the target that publishCMSCopy
 * later needs. A refusal in the preparation is answered on the spot, whereas publishCMSCopy and
 * grantStagingDatabase never touch the request and report their problems in the log.
 */
#include "staging/cms_staging_clone.hpp"

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/mysql_client.hpp"
#include "databases/system_names.hpp"
#include "sites/vhosts/staging_vhost.hpp"
#include "staging/cms_staging_common.hpp"
#include "staging/pool_widen.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_files.hpp"
#include "staging/staging_vhost_publish.hpp"

namespace tamrel::staging {

// Returns nullopt exactly when it has already written the answer, so the caller then just returns.
// The checks run from the request's text towards the disk, and the first failure ends them.
std::optional<CMSCloneTarget> prepareCMSClone(http::Context& ctx, const Config& cfg,
                                              const std::string& user, const std::string& prodDir,
                                              const std::string& targetPath,
                                              const std::string& targetURL,
                                              const std::string& stagingDomain,
                                              const std::string& phpVersion) {
    if (!stagingPathValid(user, targetPath) || !checkStagingLayout(user, targetPath, prodDir)) {
        ctx.envelope(400, nullptr, "invalid target path", "Ungültiger Zielpfad");
        return std::nullopt;
    }
    // An empty version is allowed and skips the pattern; the default is filled in below.
    if (!phpVersion.empty() && !patterns::matches(patterns::phpVersionPattern(), phpVersion)) {
        ctx.envelope(400, nullptr, "invalid php_version", "Ungültige PHP-Version");
        return std::nullopt;
    }
    // `vhost` stays empty at first, because its path is built from the domain, which must pass the
    // check below before it is used.
    CMSCloneTarget target{.branch = phpVersion.empty() ? "8.3" : phpVersion,
                          .domain = cmsStagingDomain(stagingDomain, targetURL)};
    if (auto ok = checkStagingVhostValues(target.domain, targetPath); !ok) {
        ctx.envelope(400, nullptr, ok.error().text(), "Invalid request body");
        return std::nullopt;
    }
    target.vhost = sites::stagingVhostPath(user, target.domain);
    // Asked before the directory is made, so a domain that is already taken costs no copy and
    // leaves nothing on disk.
    if (auto claim = checkStagingVhostClaim(cfg, user, target.vhost, target.domain); !claim) {
        ctx.envelope(409, nullptr, claim.error().text(), "Domain wird bereits verwendet");
        return std::nullopt;
    }
    // The directory must exist and belong to the customer before the copy, which runs as that
    // customer.
    if (auto made = makeStagingDir(user, stagingHome(user), targetPath, 0755); !made) {
        ctx.envelope(500, nullptr, made.error().text(),
                     "Zielverzeichnis konnte nicht erstellt werden");
        return std::nullopt;
    }
    // --delete clears out files left in the target that the installation does not have, so cloning
    // again into the same path gives a true mirror. A copy that fails or is stopped leaves its
    // partial result there.
    if (auto copied =
            copyTreeAsCustomer(user, {"--delete"}, prodDir, targetPath, {.stop = ctx.stopToken()});
        !copied) {
        ctx.envelope(500, nullptr, "rsync: " + copied.error().text(),
                     "Dateien kopieren fehlgeschlagen");
        return std::nullopt;
    }
    return target;
}

// Never fails towards the caller: an empty result says that no vhost was published, and the log
// holds the reason.
std::string publishCMSCopy(const Config& cfg, const std::string& user, const CMSCloneTarget& target,
                           const std::string& targetPath, std::string_view widenWarning) {
    std::string published = target.vhost;
    // Publishing gives back a value only on failure; `written` then separates a rejected nginx
    // test from a file that could not be written.
    if (auto failed = publishStagingVhost(cfg, target.vhost, user, target.branch, targetPath,
                                          target.domain)) {
        logError(failed->written ? "staging nginx config test failed"
                                 : "failed to write staging nginx config",
                 {{"path", target.vhost}, {"error", failed->error}});
        published.clear();
    }
    // The pool is widened for the same PHP branch the vhost was given, whether or not that vhost
    // was published.
    if (auto widened = widenPoolBaseDir(cfg, target.branch, user); !widened) {
        logWarn(widenWarning, {{"username", user}, {"error", widened.error()}});
    }
    return published;
}

void grantStagingDatabase(const std::string& database, const std::string& user) {
    auto unmanaged = databases::isUnmanagedMariaDBAccount(user);
    // The order matters: `unmanaged` is dereferenced only when the lookup worked, and a failed
    // lookup is treated as a reason not to grant.
    if (!unmanaged || *unmanaged) {
        logWarn("staging: no grant for an account the agent does not manage", {{"user", user}});
        return;
    }
    (void)databases::runMySQLArg(fmt::format("GRANT ALL ON `{}`.* TO '{}'@'localhost'",
                                             databases::grantDatabaseName(database),
                                             databases::escapeSQLString(user)));
}

}  // namespace tamrel::staging
