// POST /api/v1/joomla/push-to-live: a Joomla staging copy published over the live installation,
// after a backup of the live database and with the live site offline meanwhile.
#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "databases/mysql_client.hpp"
#include "joomla/joomla_cli.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_db.hpp"
#include "staging/cms_live_push.hpp"
#include "staging/cms_push_start.hpp"
#include "staging/joomla_staging_config.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

namespace {

// The staging URL replaced by the live one in the params of the extensions, menu and modules
// tables, with the live installation's own account; results ignored.
void replaceJoomlaURLs(const joomla::JoomlaSite& live, const std::string& database,
                       const std::string& stagingURL, const std::string& productionURL) {
    auto config = joomla::parseJoomlaConfig(live);
    if (!config || config->prefix().empty()) return;
    const std::string from = databases::escapeSQLString(stagingURL);
    const std::string to = databases::escapeSQLString(productionURL);
    for (const char* table : {"extensions", "menu", "modules"}) {
        (void)joomla::mysqlExec(
            *config,
            fmt::format("UPDATE `{}`.`{}{}` SET params = REPLACE(params, '{}', '{}') "
                        "WHERE params LIKE '%{}%'",
                        databases::quoteIdentifierBody(database),
                        databases::quoteIdentifierBody(config->prefix()), table, from, to, from));
    }
}

}  // namespace

void JoomlaHandler::PushToLive(http::Context& ctx) const {
    auto accepted =
        acceptCMSPush<JoomlaPushRequest>(ctx, [&](http::Context& c, const JoomlaPushRequest& r) {
            return frame_.locate(c,
                                 {.linuxUsername = r.linuxUsername,
                                  .documentRoot = r.documentRoot,
                                  .joomlaPath = r.appPath},
                                 "Ungültiger Produktionspfad");
        });
    if (!accepted) return;
    const JoomlaPushRequest& r = accepted->request;
    const joomla::JoomlaSite& live = accepted->live;
    // Each database is the one its installation's configuration.php names, reached with that
    // installation's account: the request's names must agree.
    const joomla::JoomlaSite copy{
        .dir = fs::cleanPath(r.stagingPath), .user = live.user, .home = live.home};
    auto liveDB = joomlaDatabaseOf(live);
    auto copyDB = joomlaDatabaseOf(copy);
    if (!liveDB || liveDB->name != r.productionDB || !copyDB || copyDB->name != r.stagingDB) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }

    pushCMSCopyToLive(
        ctx,
        {.user = live.user,
         .liveDir = live.dir,
         .copyDir = copy.dir,
         .liveDB = *liveDB,
         .copyDB = *copyDB,
         .syncFiles = r.syncFiles,
         .syncDB = r.syncDB},
        {.backupStem = "/tmp/joomla_prod_backup_",
         .configFile = "configuration.php",
         .setOffline = [&](bool offline) { setJoomlaOffline(live, offline); },
         .replaceURLs =
             [&] { replaceJoomlaURLs(live, liveDB->name, r.stagingURL, r.productionURL); },
         .finish =
             [&] {
                 setJoomlaOffline(live, false);
                 (void)joomla::joomlaCLI(live, {"cache:clean"});
             },
         .completedLog = "joomla push-to-live completed"});
}

}  // namespace tamrel::staging
