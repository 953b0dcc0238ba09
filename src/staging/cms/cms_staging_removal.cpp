/*
 * Takes a staging copy apart in the order vhost, database, directory. The directory has to go
 * last, because the configuration inside it tells which database belongs to the copy. Some
 * problems are only logged and the removal goes on; a refusal stops it, and the steps already done
 * are not undone.
 */
#include "staging/cms/cms_staging_removal.hpp"

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "staging/cms/cms_staging_common.hpp"
#include "staging/home/staging_files.hpp"
#include "staging/publish/staging_vhost_publish.hpp"

namespace tamrel::staging {

Outcome<void> removeCMSStaging(const Config& cfg, const CMSDeleteStagingRequest& r,
                               const CopyDatabaseName& copyDatabase, std::string_view deletedLog,
                               const StagingPlaces& places) {
    const std::string& user = r.linuxUsername;
    // The vhost path is optional in the request; an empty one skips this step.
    if (!r.nginxConfigPath.empty()) {
        if (!ownStagingVhost(user, r.nginxConfigPath, places.vhostDir)) {
            return refuse(400, "invalid nginx config path", "Ungültiger nginx Konfigurationspfad");
        }
        // A vhost that cannot be removed does not hold up the rest of the delete.
        if (auto removed = removeStagingVhost(cfg, r.nginxConfigPath); !removed) {
            logWarn("failed to remove staging nginx config",
                    {{"path", r.nginxConfigPath}, {"error", removed.error()}});
        }
    }
    // Only the database the copy's own configuration names is dropped, never one a request
    // merely names.
    if (!stagingDatabaseName(r.stagingDBName)) {
        return refuse(400, "invalid staging db name", "Ungültiger Staging-Datenbankname");
    }
    // The lookup, the removal and the log all use this one cleaned form of the path.
    const std::string dir = fs::cleanPath(r.stagingPath);
    // Suppose the request names "staging_shop". If the configuration names it too, it is dropped;
    // if it names "staging_blog", the answer is 400 and the directory stays; if it cannot be read,
    // the database stays but the directory is still removed.
    auto named = copyDatabase(dir, user);
    if (named && *named == r.stagingDBName) {
        (void)mariadb::runMySQLArg(fmt::format("DROP DATABASE IF EXISTS `{}`",
                                               mariadb::quoteIdentifierBody(r.stagingDBName)));
    } else if (named) {
        return refuse(400, "invalid staging db name", "Ungültiger Staging-Datenbankname");
    } else {
        logWarn("staging database left alone: the copy's configuration cannot be read",
                {{"db", r.stagingDBName}, {"error", named.error()}});
    }
    if (auto removed = removeStagingDir(places.homeOf(user), dir); !removed) {
        logError("failed to remove staging directory", {{"path", dir}, {"error", removed.error()}});
        return refuse(500, removed.error().text(),
                      "Staging-Verzeichnis konnte nicht gelöscht werden");
    }
    logInfo(deletedLog,
            {{"username", user}, {"staging_path", dir}, {"staging_db", r.stagingDBName}});
    return {};
}

}  // namespace tamrel::staging
