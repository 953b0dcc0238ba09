/*
 * Prepares the WordPress side of a push and leaves the sequence to pushCMSCopyToLive. Both
 * installations' database settings are read with wpDatabaseOf and compared with the request; then
 * directories, databases and three wp-cli callbacks are handed over. The callbacks capture the
 * arguments by reference, so they may be called only while this call runs.
 */
#include "staging/wordpress/wp_live_push.hpp"

#include "core/fs/clean_path.hpp"
#include "staging/cms/cms_live_push.hpp"
#include "staging/wordpress/wp_staging_db.hpp"

namespace tamrel::staging {

Outcome<std::string> pushWordPressToLive(const wordpress::WPSite& live, const WPPushRequest& r,
                                         std::stop_token stop, const std::string& backupDir) {
    // The copy is addressed with the live installation's user, so wp-cli works on both as the same
    // customer.
    const wordpress::WPSite copy{.dir = fs::cleanPath(r.stagingPath), .user = live.user};
    auto liveDB = wpDatabaseOf(live);
    auto copyDB = wpDatabaseOf(copy);
    // Settings that cannot be read get the same answer as a name that differs. Each result is
    // tested before its name is used, and both are dereferenced below only after this check.
    if (!liveDB || liveDB->name != r.productionDB || !copyDB || copyDB->name != r.stagingDB) {
        return refuse(400, "invalid db_name", "Ungültiger Datenbankname");
    }
    // With a backupDir of "/tmp" the stem is "/tmp/wp_prod_backup_".
    return pushCMSCopyToLive(
        {.user = live.user,
         .liveDir = live.dir,
         .copyDir = copy.dir,
         .liveDB = *liveDB,
         .copyDB = *copyDB,
         .syncFiles = r.syncFiles,
         .syncDB = r.syncDB},
        {.backupStem = backupDir + "/wp_prod_backup_",
         .configFile = "wp-config.php",
         .setOffline =
             [&](bool offline) {
                 (void)wordpress::wpCLI(live,
                                        {"maintenance-mode", offline ? "activate" : "deactivate"});
             },
         .replaceURLs =
             [&] {
                 (void)wordpress::wpCLI(live, {"search-replace", r.stagingURL, r.productionURL,
                                               "--all-tables", "--precise", "--skip-columns=guid"});
             },
         .finish =
             [&] {
                 (void)wordpress::wpCLI(live, {"cache", "flush"});
                 (void)wordpress::wpCLI(live, {"maintenance-mode", "deactivate"});
             },
         .completedLog = "push-to-live completed"},
        stop);
}

}  // namespace tamrel::staging
