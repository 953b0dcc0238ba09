/*
 * Builds a WordPress staging copy step by step: files first, then a new database filled from an
 * export of the live one, then the URL replacement, and the vhost last. Two WPSite values steer
 * wp-cli: `site` reads from the live installation, `copy` writes to the staging one, both as the
 * same user. The steps depend on this order, since each uses what the one before it made.
 */
#include "staging/wordpress/wp_staging_copy.hpp"

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "staging/databases/app_database.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::staging {

Outcome<CMSStagingCopy> cloneWordPressStaging(const Config& cfg, const wordpress::WPSite& site,
                                              const CMSCloneTarget& target, std::stop_token stop,
                                              const StagingPlaces& places) {
    const std::string& user = site.user;
    // The files must be in place first: the later wp-cli calls on the copy need its WordPress
    // files and its own wp-config.php.
    auto vhost = prepareCMSClone(cfg, user, site.dir, target, stop, places);
    if (!vhost) return std::unexpected(vhost.error());
    // A DB_USER that cannot be read becomes an empty string, which skips both the pattern check
    // and the grant below, and the clone goes on. A name that is present must match the pattern
    // before it reaches the grant.
    const std::string dbUser = wordpress::wpCLI(site, {"config", "get", "DB_USER"}).value_or("");
    if (!dbUser.empty() && !patterns::matches(patterns::dbUserPattern(), dbUser)) {
        return refuse(500, "invalid_db_user", "Ungültiger DB-Benutzer in wp-config.php");
    }
    auto stagingDB = createStagingDatabase();
    if (!stagingDB) return refuse(500, stagingDB.error().text(), "DB-Export fehlgeschlagen");
    if (!dbUser.empty()) grantStagingDatabase(*stagingDB, dbUser);

    // The dump goes where only the customer can reach it: its private temporary directory,
    // made by the customer, under a name no one can guess; wp-cli writes and reads it as the
    // customer, who removes it afterwards.
    const std::string tmpDir = customer::customerTmpDir(user);
    const std::string dump = tmpDir + "/" + *stagingDB + "_" + text::randomHex(8) + ".sql";
    (void)wordpress::customerFileToolSucceeds(site, {"mkdir", "-p", "-m", "0700", "--", tmpDir});
    // Combined capture puts error output into `out` too, so the refusal below can quote what
    // wp-cli printed.
    auto exported = wordpress::wpCLICmd(site, {"db", "export", "--single-transaction", dump},
                                        {.capture = exec::Capture::combined, .stop = stop});
    // An empty result means the command gave no outcome at all, while a result that is not ok
    // means it ran and failed. Either may leave a partial dump, so it is removed before the
    // refusal.
    if (!exported || !exported->ok()) {
        (void)wordpress::customerFileToolSucceeds(site, {"rm", "-f", "--", dump});
        std::string why = exported ? exported->failure().text() : exported.error().text();
        return refuse(500, fmt::format("export: {}: {}", why, exported ? exported->out : ""),
                      "DB-Export fehlgeschlagen");
    }
    // The copied wp-config.php still names the live database. DB_NAME has to be changed before the
    // import, because `db import` loads into the database that the configuration names.
    const wordpress::WPSite copy{.dir = target.path, .user = user};
    (void)wordpress::wpCLI(copy, {"config", "set", "DB_NAME", *stagingDB});
    // The outcome is kept and examined only after the dump is removed, so the dump is cleared away
    // on success and on failure.
    auto imported = wordpress::wpCLI(copy, {"db", "import", dump});
    (void)wordpress::customerFileToolSucceeds(site, {"rm", "-f", "--", dump});
    if (!imported) {
        return refuse(500, imported.error().text(), "DB-Import in Staging fehlgeschlagen");
    }
    auto siteURL = wordpress::wpCLI(site, {"option", "get", "siteurl"});
    // Without both URLs there is nothing to replace, and the copy keeps the live URL. The guid
    // column is skipped because WordPress uses it as a lasting identifier of a post, not as a
    // link.
    if (siteURL && !siteURL->empty() && !target.url.empty()) {
        (void)wordpress::wpCLI(copy, {"search-replace", *siteURL, target.url, "--all-tables",
                                      "--precise", "--skip-columns=guid"});
    }

    // publishCMSCopy runs inside this initializer, so the vhost is published only after the
    // database is loaded.
    CMSStagingCopy made{.stagingPath = target.path,
                        .stagingURL = target.url,
                        .stagingDBName = *stagingDB,
                        .nginxConfigPath = publishCMSCopy(
                            cfg, user, target, *vhost,
                            "staging: failed to widen open_basedir (staging may return 'No input "
                            "file specified')",
                            places.transaction)};
    logInfo("staging environment created",
            {{"username", user}, {"staging_path", target.path}, {"staging_db", *stagingDB}});
    return made;
}

}  // namespace tamrel::staging
