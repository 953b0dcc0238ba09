/*
 * Narrows the direct children of the web root to real directories that are named like a customer,
 * have no account and are still tracked by a vhost or pool. Each of these gets its account first,
 * because the ownership and log steps both name that user. Only a failed account creation ends the
 * work on a site; a failure in the later two steps is logged and the site still counts as
 * recreated.
 */
#include "startup/sites/site_user_heal.hpp"

#include <filesystem>
#include <system_error>

#include <re2/re2.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/host/linux_user.hpp"
#include "core/log/log.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "sites/accounts/customer_user.hpp"

namespace tamrel::startup {

namespace {

// Two to 32 characters in all, so "a" and "my-site" do not match. A matching name holds no glob
// character and can go into the vhost pattern as it is.
const patterns::FixedPattern siteUserName("^[a-z][a-z0-9_]{1,31}$");

// The dash ends the user part: for "shop" the pattern takes "shop-a.conf" but not "shop2-a.conf".
bool isTrackedSite(const std::string& user, const std::string& siteVhostDir) {
    return !fs::globPaths(fmt::format("{}/{}-*.conf", siteVhostDir, user)).empty() ||
           fs::fileExists(runtimes::customerFPMPoolPath(user));
}

}  // namespace

void healMissingSiteUsers(const std::string& webRoot, const std::string& siteVhostDir) {
    size_t recreated = 0;
    for (const std::string& dir : fs::globPaths(webRoot + "/*")) {
        // A link is no site directory: the account's home must be the directory itself.
        std::error_code ec;
        // When the status cannot be read, its type is not a directory, so the entry is skipped.
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) continue;
        const std::string user = std::filesystem::path(dir).filename().string();
        if (!RE2::FullMatch(user, siteUserName) || host::linuxUserExists(user)) continue;
        if (!isTrackedSite(user, siteVhostDir)) continue;

        logWarn("hardening: tracked site has no Linux user — recreating to prevent a reboot outage",
                {{"user", user}, {"dir", dir}});
        if (auto created = sites::createLinuxUser(user, dir, false, webRoot); !created) {
            logError("hardening: failed to recreate missing site user",
                     {{"user", user}, {"error", created.error()}});
            continue;
        }
        if (auto owned = sites::chownDir(dir, user, "www-data"); !owned) {
            logWarn("hardening: hand site directory to recreated user failed",
                    {{"user", user}, {"error", owned.error()}});
        }
        if (auto logs = sites::setCustomerLogsDir(dir + "/logs", user); !logs) {
            logWarn("hardening: set up logs of recreated user failed",
                    {{"user", user}, {"error", logs.error()}});
        }
        ++recreated;
    }
    if (recreated > 0) {
        logWarn("hardening: recreated missing Linux users for tracked sites",
                {{"count", recreated}});
    }
}

}  // namespace tamrel::startup
