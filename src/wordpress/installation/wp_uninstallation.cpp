/*
 * Takes a WordPress installation off the disk, then removes the nginx drop-in of a sub-path
 * installation where the caller asks for it. The names in the table decide what is deleted, each
 * taken relative to one handle on the installation directory. The drop-in goes after the files,
 * inside the change that nginx::applyChange carries out. Neither step hands an error to the
 * caller: failures become warnings, and the closing log line is written whatever happened before
 * it.
 */
#include "wordpress/installation/wp_uninstallation.hpp"

#include <fcntl.h>

#include <array>

#include "core/customer/managed_customer.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "wordpress/installation/wp_nginx_dropin.hpp"

namespace tamrel::wordpress {

namespace {

// What a WordPress installation consists of; everything else in the directory is the customer's.
constexpr std::array<const char*, 22> wpCoreEntries = {"wp-admin",
                                                       "wp-includes",
                                                       "wp-content",
                                                       "wp-login.php",
                                                       "wp-cron.php",
                                                       "wp-comments-post.php",
                                                       "wp-config-sample.php",
                                                       "wp-config.php",
                                                       "index.php",
                                                       "license.txt",
                                                       "readme.html",
                                                       "xmlrpc.php",
                                                       "wp-activate.php",
                                                       "wp-blog-header.php",
                                                       "wp-load.php",
                                                       "wp-mail.php",
                                                       "wp-settings.php",
                                                       "wp-signup.php",
                                                       "wp-trackback.php",
                                                       "wp-links-opml.php",
                                                       "wp-app.php",
                                                       ".htaccess"};

// Opens the directory once and removes each name relative to that handle, so a path component
// swapped during the loop can't send later removals elsewhere.
void removeWPCore(const std::string& home, const std::string& dir) {
    auto dirFd = fs::openPathBeneath(home, dir, O_RDONLY | O_DIRECTORY);
    // A directory that is already gone leaves nothing to delete, so this ends without a warning.
    if (!dirFd && errorIs(dirFd.error(), ErrorCode::notFound)) return;
    for (const char* name : wpCoreEntries) {
        std::string path = dir + "/" + name;
        // When the directory couldn't be opened for another reason, its error stands in for each
        // removal: the loop then logs the same cause 22 times, once per name, and deletes nothing.
        Result<void> removed =
            dirFd ? fs::removeEntryAt(dirFd->get(), name, path) : std::unexpected(dirFd.error());
        if (!removed)
            logWarn("failed to remove wp file", {{"file", path}, {"error", removed.error()}});
    }
}

}  // namespace

void uninstallWP(const Config& cfg, const WPSite& site, const std::string& wpPath,
                 bool subPathDropin, std::string_view dropinDir) {
    removeWPCore(customer::managedCustomerHome(cfg.webRoot, site.user), site.dir);
    if (subPathDropin) {
        // The callback does the deletion and reports what it changed. ChangeMade::nothing, for a
        // drop-in that wasn't removed, spares the web server a reload.
        auto removed = nginx::applyChange(
            {.label = "wordpress dropin removal", .reload = {.by = nginx::Reload::unit}},
            [&]() -> Result<ChangeMade> {
                if (!removeWPNginxDropin(site.user, wpPath, dropinDir)) return ChangeMade::nothing;
                return ChangeMade::written;
            });
        // The WordPress files are gone by now, so a failure here is logged and not returned.
        if (!removed) {
            logWarn("webserver reload after wordpress dropin removal failed",
                    {{"error", removed.error().error}});
        }
    }
    logInfo("wordpress uninstalled", {{"path", site.dir}});
}

}  // namespace tamrel::wordpress
