// POST /api/v1/wordpress/push-to-live: a WordPress staging copy published over the live
// installation, after a backup of the live database and in maintenance mode.
#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "staging/cms_live_push.hpp"
#include "staging/cms_push_start.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/wp_staging_db.hpp"

namespace tamrel::staging {

// Accepts the request, confirms which databases are meant, then gives the shared push the
// WordPress steps. pushCMSCopyToLive takes the context and is the last call, so the answer after
// that point is its own.
void WordPressHandler::PushToLive(http::Context& ctx) const {
    // acceptCMSPush is generic, so the lambda supplies the WordPress way to find the live
    // installation. The request's appPath becomes wpPath there, and a refusal uses the production
    // path message.
    auto accepted = acceptCMSPush<WPPushRequest>(ctx, [&](http::Context& c,
                                                          const WPPushRequest& r) {
        return frame_.locate(
            c,
            {.linuxUsername = r.linuxUsername, .documentRoot = r.documentRoot, .wpPath = r.appPath},
            "Ungültiger Produktionspfad");
    });
    // The refusal has been answered by then. `r` and `live` below refer into `accepted`, which
    // therefore has to stay alive until the push returns.
    if (!accepted) return;
    const WPPushRequest& r = accepted->request;
    const wordpress::WPSite& live = accepted->live;
    // Each database is the one its installation's wp-config.php names, reached with that
    // installation's account: the request's names must agree.
    const wordpress::WPSite copy{.dir = fs::cleanPath(r.stagingPath), .user = live.user};
    auto liveDB = wpDatabaseOf(live);
    auto copyDB = wpDatabaseOf(copy);
    // If the live wp-config.php names "shop" and the request says "shop2", the push stops here
    // with 400, before anything is written. Settings that cannot be read give the same answer, and
    // the dereferences below rely on this test.
    if (!liveDB || liveDB->name != r.productionDB || !copyDB || copyDB->name != r.stagingDB) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }

    // The callbacks hold references to locals of this method, so they are valid only during this
    // call. They all address `live`, including the URL replacement, because the staging URL to be
    // replaced arrives there with the copied data. `finish` flushes the cache before it leaves
    // maintenance mode, so visitors do not return to entries cached before the push.
    pushCMSCopyToLive(ctx,
                      {.user = live.user,
                       .liveDir = live.dir,
                       .copyDir = copy.dir,
                       .liveDB = *liveDB,
                       .copyDB = *copyDB,
                       .syncFiles = r.syncFiles,
                       .syncDB = r.syncDB},
                      {.backupStem = "/tmp/wp_prod_backup_",
                       .configFile = "wp-config.php",
                       .setOffline =
                           [&](bool offline) {
                               (void)wordpress::wpCLI(
                                   live, {"maintenance-mode", offline ? "activate" : "deactivate"});
                           },
                       .replaceURLs =
                           [&] {
                               (void)wordpress::wpCLI(
                                   live, {"search-replace", r.stagingURL, r.productionURL,
                                          "--all-tables", "--precise", "--skip-columns=guid"});
                           },
                       .finish =
                           [&] {
                               (void)wordpress::wpCLI(live, {"cache", "flush"});
                               (void)wordpress::wpCLI(live, {"maintenance-mode", "deactivate"});
                           },
                       .completedLog = "push-to-live completed"});
}

}  // namespace tamrel::staging
