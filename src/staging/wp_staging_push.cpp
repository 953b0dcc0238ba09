// POST /api/v1/wordpress/push-to-live: a WordPress staging copy published over the live
// installation, after a backup of the live database and in maintenance mode.
#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "staging/cms_live_push.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/wp_staging_db.hpp"

namespace tamrel::staging {

namespace {

struct WPPushRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string productionURL;
    std::string stagingPath;
    std::string stagingURL;
    std::string productionDB;
    std::string stagingDB;
    bool syncFiles = false;
    bool syncDB = false;

    static constexpr auto fields() {
        using R = WPPushRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          field("wp_path", &R::wpPath),
                          requiredField("production_url", &R::productionURL),
                          requiredField("staging_path", &R::stagingPath),
                          requiredField("staging_url", &R::stagingURL),
                          requiredField("production_db", &R::productionDB),
                          requiredField("staging_db", &R::stagingDB),
                          field("sync_files", &R::syncFiles),
                          field("sync_db", &R::syncDB)};
    }
};

}  // namespace

void WordPressHandler::PushToLive(http::Context& ctx) const {
    auto bound = ctx.bindJson<WPPushRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Invalid request body");
    const WPPushRequest& r = *bound;
    if (!stagingPathValid(r.linuxUsername, r.stagingPath)) {
        return ctx.envelope(400, nullptr, "invalid staging path", "Ungültiger Staging-Pfad");
    }
    auto live = frame_.locate(
        ctx, {.linuxUsername = r.linuxUsername, .documentRoot = r.documentRoot, .wpPath = r.wpPath},
        "Ungültiger Produktionspfad");
    if (!live) return;
    auto busy = lockStagingCustomer(ctx, live->user);
    if (!busy) return;
    if (!checkStagingLayout(live->user, r.stagingPath, live->dir)) {
        return ctx.envelope(400, nullptr, "invalid staging path", "Ungültiger Staging-Pfad");
    }
    if (!patterns::matches(patterns::dbNamePattern(), r.productionDB) ||
        !patterns::matches(patterns::dbNamePattern(), r.stagingDB)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    // Each database is the one its installation's wp-config.php names, reached with that
    // installation's account: the request's names must agree.
    const wordpress::WPSite copy{.dir = fs::cleanPath(r.stagingPath), .user = live->user};
    auto liveDB = wpDatabaseOf(*live);
    auto copyDB = wpDatabaseOf(copy);
    if (!liveDB || liveDB->name != r.productionDB || !copyDB || copyDB->name != r.stagingDB) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }

    pushCMSCopyToLive(ctx,
                      {.user = live->user,
                       .liveDir = live->dir,
                       .copyDir = copy.dir,
                       .liveDB = *liveDB,
                       .copyDB = *copyDB,
                       .syncFiles = r.syncFiles,
                       .syncDB = r.syncDB},
                      {.backupStem = "/tmp/wp_prod_backup_",
                       .configFile = "wp-config.php",
                       .setOffline =
                           [&](bool offline) {
                               (void)wordpress::wpCLI(*live, {"maintenance-mode",
                                                              offline ? "activate" : "deactivate"});
                           },
                       .replaceURLs =
                           [&] {
                               (void)wordpress::wpCLI(
                                   *live, {"search-replace", r.stagingURL, r.productionURL,
                                           "--all-tables", "--precise", "--skip-columns=guid"});
                           },
                       .finish =
                           [&] {
                               (void)wordpress::wpCLI(*live, {"cache", "flush"});
                               (void)wordpress::wpCLI(*live, {"maintenance-mode", "deactivate"});
                           },
                       .completedLog = "push-to-live completed"});
}

}  // namespace tamrel::staging
