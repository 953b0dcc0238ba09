// POST /api/v1/wordpress/push-to-live: a WordPress staging copy published over the live
// installation, after a backup of the live database and in maintenance mode.
#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "staging/app_database.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_files.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/wp_staging_db.hpp"
#include "wordpress/wp_private_export.hpp"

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

    const DBLimits limits{.stop = ctx.stopToken()};
    auto backup =
        createRootBackupFile("/tmp/wp_prod_backup_" + wordpress::wpLocalStamp("%Y%m%d%H%M%S"));
    if (!backup) {
        logError("failed to write production backup", {{"error", backup.error()}});
        return ctx.envelope(500, nullptr, backup.error().text(),
                            "Backup-Datei konnte nicht geschrieben werden");
    }
    if (auto dumped = dumpAppDatabase(*liveDB, limits, backup->fd.get(), backup->path); !dumped) {
        logError("production DB backup failed before push-to-live", {{"error", dumped.error()}});
        return ctx.envelope(500, nullptr, dumped.error().text(),
                            "Productions-Backup fehlgeschlagen");
    }
    backup->fd.reset();

    (void)wordpress::wpCLI(*live, {"maintenance-mode", "activate"});
    auto failAnswer = [&](const std::string& error, std::string_view message) {
        (void)wordpress::wpCLI(*live, {"maintenance-mode", "deactivate"});
        ctx.envelope(500, nullptr, error, message);
    };
    if (r.syncFiles) {
        if (auto pushed = copyTreeAsCustomer(
                live->user, {"-z", "--delete", "--exclude=wp-config.php", "--exclude=.env"},
                copy.dir, live->dir, limits);
            !pushed) {
            return failAnswer("rsync: " + pushed.error().text(),
                              "Datei-Synchronisierung fehlgeschlagen");
        }
    }
    if (r.syncDB) {
        if (auto pushed = copyAppDatabase(*copyDB, *liveDB, limits); !pushed) {
            const bool dumpFailed = pushed.error().text().starts_with("dump:");
            return failAnswer(pushed.error().text(), dumpFailed ? "Staging-DB Export fehlgeschlagen"
                                                                : "DB-Import fehlgeschlagen");
        }
        (void)wordpress::wpCLI(*live, {"search-replace", r.stagingURL, r.productionURL,
                                       "--all-tables", "--precise", "--skip-columns=guid"});
    }
    (void)wordpress::wpCLI(*live, {"cache", "flush"});
    (void)wordpress::wpCLI(*live, {"maintenance-mode", "deactivate"});
    logInfo("push-to-live completed",
            {{"username", live->user}, {"production_path", live->dir}, {"backup", backup->path}});
    ctx.envelope(200, Json{{"backup_path", backup->path}}, nullptr,
                 "Staging erfolgreich auf Live übertragen");
}

}  // namespace tamrel::staging
