/*
 * Prepares the Joomla side of a push from a staging copy to the live site and leaves the sequence
 * itself to pushCMSCopyToLive. It reads the database and account from both installations'
 * configuration.php and refuses unless both names agree with the request. It then passes on the
 * paths, the two databases and a set of callbacks that switch the site offline, replace URLs and
 * finish.
 */
#include "staging/joomla/joomla_live_push.hpp"

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "joomla/site/joomla_cli.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"
#include "staging/cms/cms_live_push.hpp"
#include "staging/joomla/joomla_staging_config.hpp"

namespace tamrel::staging {

namespace {

// The staging URL replaced by the live one in the params of the extensions, menu and modules
// tables, with the live installation's own account; results ignored.
void replaceJoomlaURLs(const joomla::JoomlaSite& live, const std::string& database,
                       const std::string& stagingURL, const std::string& productionURL) {
    auto config = joomla::parseJoomlaConfig(live);
    // Without a readable configuration or a table prefix the table names cannot be formed, so the
    // tables stay as they are.
    if (!config || config->prefix().empty()) return;
    // The URLs stand inside quoted strings and are escaped as such; database and prefix stand
    // between backticks and go through quoteIdentifierBody instead.
    const std::string from = mariadb::escapeSQLString(stagingURL);
    const std::string to = mariadb::escapeSQLString(productionURL);
    // With the prefix "abc_" the statements reach abc_extensions, abc_menu and abc_modules. The
    // WHERE clause spares rows that do not hold the staging URL.
    for (const char* table : {"extensions", "menu", "modules"}) {
        (void)joomla::mysqlExec(
            *config,
            fmt::format("UPDATE `{}`.`{}{}` SET params = REPLACE(params, '{}', '{}') "
                        "WHERE params LIKE '%{}%'",
                        mariadb::quoteIdentifierBody(database),
                        mariadb::quoteIdentifierBody(config->prefix()), table, from, to, from));
    }
}

}  // namespace

Outcome<std::string> pushJoomlaToLive(const joomla::JoomlaSite& live, const JoomlaPushRequest& r,
                                      std::stop_token stop, const std::string& backupDir) {
    // The copy takes user and home from the live site, so its configuration.php is looked up in
    // the same customer's home.
    const joomla::JoomlaSite copy{
        .dir = fs::cleanPath(r.stagingPath), .user = live.user, .home = live.home};
    auto liveDB = joomlaDatabaseOf(live);
    auto copyDB = joomlaDatabaseOf(copy);
    // An unreadable configuration and a differing name get the same refusal. The order matters,
    // since each result is tested before it is dereferenced.
    if (!liveDB || liveDB->name != r.productionDB || !copyDB || copyDB->name != r.stagingDB) {
        return refuse(400, "invalid db_name", "Ungültiger Datenbankname");
    }
    // The callbacks hold `live`, `liveDB` and `r` by reference, so they may run only during this
    // call and must not be kept beyond it.
    return pushCMSCopyToLive(
        {.user = live.user,
         .liveDir = live.dir,
         .copyDir = copy.dir,
         .liveDB = *liveDB,
         .copyDB = *copyDB,
         .syncFiles = r.syncFiles,
         .syncDB = r.syncDB},
        {.backupStem = backupDir + "/joomla_prod_backup_",
         .configFile = "configuration.php",
         .setOffline = [&](bool offline) { setJoomlaOffline(live, offline); },
         .replaceURLs =
             [&] { replaceJoomlaURLs(live, liveDB->name, r.stagingURL, r.productionURL); },
         .finish =
             [&] {
                 // The site goes online before the cache is cleaned, and the CLI's result is
                 // dropped, so a failed cache run neither leaves the site offline nor fails the
                 // push.
                 setJoomlaOffline(live, false);
                 (void)joomla::joomlaCLI(live, {"cache:clean"});
             },
         .completedLog = "joomla push-to-live completed"},
        stop);
}

}  // namespace tamrel::staging
