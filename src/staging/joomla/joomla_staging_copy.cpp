/*
 * Builds a Joomla staging copy: it prepares the target, makes a new database, copies the live data
 * into it, points the copy's configuration.php at it and publishes the vhost. Each step uses what
 * the earlier ones gave, above all the vhost from the preparation and the name of the new
 * database. Failures up to the data copy end the call with a refusal, while a failed edit of the
 * configuration is only logged.
 */
#include "staging/joomla/joomla_staging_copy.hpp"

#include "core/log/log.hpp"
#include "staging/databases/app_database.hpp"
#include "staging/home/customer_file_edit.hpp"
#include "staging/joomla/joomla_staging_config.hpp"

namespace tamrel::staging {

namespace {

// The copy's configuration.php names the staging database and, where it sets $live_site, the
// staging URL (without trailing "/"), each value quoted as PHP reads it.
void pointCopyAt(const joomla::JoomlaSite& copy, const std::string& database,
                 std::string_view targetURL) {
    while (targetURL.ends_with('/')) targetURL.remove_suffix(1);
    auto edited = editCustomerFile(
        copy.home, copy.dir, "configuration.php",
        [&](std::string text) -> std::optional<std::string> {
            // `text` is passed as a copy, so it is still whole when setJoomlaValue finds no
            // assignment and gives nothing. The second change then builds on the first.
            if (auto changed = setJoomlaValue(text, "db", *phpSingleQuoted(database))) {
                text = std::move(*changed);
            }
            // A URL with a line break or a NUL cannot be quoted, and $live_site then keeps its old
            // value.
            if (auto url = phpSingleQuoted(targetURL)) {
                if (auto changed = setJoomlaValue(text, "live_site", *url))
                    text = std::move(*changed);
            }
            // The text is returned even when neither value was found, so the file is written again
            // in either case.
            return text;
        });
    if (!edited)
        logWarn("joomla staging: configuration.php of the copy left alone",
                {{"error", edited.error()}});
}

}  // namespace

Outcome<CMSStagingCopy> cloneJoomlaStaging(const Config& cfg, const joomla::JoomlaSite& site,
                                           const CMSCloneTarget& target, std::stop_token stop,
                                           const StagingPlaces& places) {
    // Runs before createStagingDatabase, so a refusal here leaves no new database behind. Its
    // result is needed again at the end, when the copy is published.
    auto vhost = prepareCMSClone(cfg, site.user, site.dir, target, stop, places);
    if (!vhost) return std::unexpected(vhost.error());
    auto live = joomlaDatabaseOf(site);
    if (!live) return refuse(500, live.error().text(), "DB-Export fehlgeschlagen");
    auto stagingDB = createStagingDatabase();
    if (!stagingDB) return refuse(500, stagingDB.error().text(), "DB-Export fehlgeschlagen");
    // The copy keeps the live account, which gets the staging database too; the copy runs
    // with that account's rights alone.
    if (!live->user.empty()) grantStagingDatabase(*stagingDB, live->user);
    // Only the name differs: user and password stay those of the live account. Loading into the
    // new database thus depends on the grant above, which has to come first.
    AppDatabase staging = *live;
    staging.name = *stagingDB;
    if (auto copied = copyAppDatabase(*live, staging, {.stop = stop}); !copied) {
        // The beginning of the error text tells which half failed: "dump:" means the live database
        // could not be exported, anything else is reported as a failed import.
        const bool dumpFailed = copied.error().text().starts_with("dump:");
        return refuse(
            500, copied.error().text(),
            dumpFailed ? "DB-Export fehlgeschlagen" : "DB-Import in Staging fehlgeschlagen");
    }
    // Expects configuration.php to stand at target.path already. It runs after the data is loaded
    // and before the vhost is published, so the site is not announced while its configuration
    // still waits for this edit.
    pointCopyAt({.dir = target.path, .user = site.user, .home = site.home}, *stagingDB, target.url);

    // publishCMSCopy runs while this value is being built, and what it returns becomes the nginx
    // path in the answer.
    CMSStagingCopy made{.stagingPath = target.path,
                        .stagingURL = target.url,
                        .stagingDBName = *stagingDB,
                        .nginxConfigPath = publishCMSCopy(
                            cfg, site.user, target, *vhost,
                            "joomla staging: failed to widen open_basedir", places.transaction)};
    logInfo("joomla staging created",
            {{"username", site.user}, {"staging_path", target.path}, {"staging_db", *stagingDB}});
    return made;
}

}  // namespace tamrel::staging
