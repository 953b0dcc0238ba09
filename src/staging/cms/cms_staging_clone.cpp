/*
 * Holds the shared steps of cloning a CMS site into staging. checkCMSCloneTarget turns the request
 * into a CMSCloneTarget, prepareCMSClone makes and fills the directory, and publishCMSCopy then
 * takes that target together with the vhost path prepareCMSClone returned. Checks and preparation
 * stop at the first refusal, while publishing and the grant log their problems and let the clone
 * go on.
 */
#include "staging/cms/cms_staging_clone.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/system_names.hpp"
#include "sites/vhosts/staging_vhost.hpp"
#include "staging/cms/cms_staging_common.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/home/staging_files.hpp"
#include "staging/publish/pool_widen.hpp"
#include "staging/publish/staging_vhost_publish.hpp"

namespace tamrel::staging {

std::string StagingPlaces::homeOf(const std::string& user) const {
    return home.empty() ? stagingHome(user) : home;
}

Outcome<CMSCloneTarget> checkCMSCloneTarget(const std::string& user, const std::string& prodDir,
                                            const CMSCloneRequestFields& asked) {
    // The path's text is tested first, so checkStagingLayout is asked only about a path that
    // passed that test.
    if (!stagingPathValid(user, asked.targetPath) ||
        !checkStagingLayout(user, asked.targetPath, prodDir)) {
        return refuse(400, "invalid target path", "Ungültiger Zielpfad");
    }
    if (!asked.phpVersion.empty() &&
        !patterns::matches(patterns::phpVersionPattern(), asked.phpVersion)) {
        return refuse(400, "invalid php_version", "Ungültige PHP-Version");
    }
    CMSCloneTarget target{.path = asked.targetPath,
                          .url = asked.targetURL,
                          .branch = asked.phpVersion.empty() ? "8.3" : asked.phpVersion,
                          .domain = cmsStagingDomain(asked.stagingDomain, asked.targetURL)};
    // Tests the finished target rather than the request, so a domain derived from the URL is held
    // to the same rules as one that was sent.
    if (auto ok = checkStagingVhostValues(target.domain, target.path); !ok) {
        return refuse(400, ok.error().text(), "Invalid request body");
    }
    return target;
}

Outcome<std::string> prepareCMSClone(const Config& cfg, const std::string& user,
                                     const std::string& prodDir, const CMSCloneTarget& target,
                                     std::stop_token stop, const StagingPlaces& places) {
    const std::string vhost = stagingVhostIn(places.vhostDir, user, target.domain);
    // Comes before anything is made on disk, so a 409 leaves no new directory behind.
    if (auto claim = checkStagingVhostClaim(cfg, user, vhost, target.domain); !claim) {
        return refuse(409, claim.error().text(), "Domain wird bereits verwendet");
    }
    if (auto made = makeStagingDir(user, places.homeOf(user), target.path, 0755); !made) {
        return refuse(500, made.error().text(), "Zielverzeichnis konnte nicht erstellt werden");
    }
    // With --delete the target mirrors the installation: files already there that the source lacks
    // are removed. When the copy fails, the directory made above is not taken away again.
    if (auto copied = copyTreeAsCustomer(user, {"--delete"}, prodDir, target.path, {.stop = stop});
        !copied) {
        return refuse(500, "rsync: " + copied.error().text(), "Dateien kopieren fehlgeschlagen");
    }
    return vhost;
}

std::string publishCMSCopy(const Config& cfg, const std::string& user, const CMSCloneTarget& target,
                           const std::string& vhost, std::string_view widenWarning,
                           const NginxTransactionPaths& transaction) {
    std::string published = vhost;
    // A value returned here means failure, and its `written` flag tells a file that nginx's test
    // rejected from one that could not be written.
    if (auto failed = publishStagingVhost(cfg, vhost, user, target.branch, target.path,
                                          target.domain, transaction)) {
        logError(failed->written ? "staging nginx config test failed"
                                 : "failed to write staging nginx config",
                 {{"path", vhost}, {"error", failed->error}});
        published.clear();
    }
    // Runs even when the vhost was not published, and its own failure does not change the path
    // returned.
    if (auto widened = widenPoolBaseDir(cfg, target.branch, user); !widened) {
        logWarn(widenWarning, {{"username", user}, {"error", widened.error()}});
    }
    return published;
}

// The two names need different escaping: the database stands between backticks in a GRANT, the
// account inside a quoted string.
void grantStagingDatabase(const std::string& database, const std::string& user) {
    auto unmanaged = databases::isUnmanagedMariaDBAccount(user);
    // A failed lookup counts like an unmanaged account, so no rights are given in doubt.
    if (!unmanaged || *unmanaged) {
        logWarn("staging: no grant for an account the agent does not manage", {{"user", user}});
        return;
    }
    (void)mariadb::runMySQLArg(fmt::format("GRANT ALL ON `{}`.* TO '{}'@'localhost'",
                                           mariadb::grantDatabaseName(database),
                                           mariadb::escapeSQLString(user)));
}

}  // namespace tamrel::staging
