/*
 * Brings a subscription's master account into its working state, whether it is new or already
 * there. The subscriptions' folder comes first, then the state of the account decides between
 * refusing, creating and going straight on to the password. The home's ownership and the SFTP
 * group follow once the account exists. Steps that fail before the ownership change end the call
 * with a refusal and are not rolled back, so a repeated call picks up from what is already there.
 */
#include "ftp/master/master_ftp_setup.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/log/log.hpp"
#include "ftp/master/make_directories.hpp"
#include "ftp/master/master_ftp_account.hpp"
#include "ftp/master_views/master_ftp_views.hpp"

namespace tamrel::ftp {

Outcome<MasterFTPAccountAnswer> setUpMasterFTPAccount(const std::string& subId,
                                                      const std::string& password,
                                                      const MasterFTPPaths& paths) {
    std::string user = masterFTPUser(subId);
    std::string home = masterFTPHome(subId, paths.subscriptions);
    if (auto made = makeDirectories(paths.subscriptions); !made) {
        logError("master-ftp: cannot create root", {{"error", made.error()}});
        return refuse(500, made.error().text(), "Verzeichnis konnte nicht erstellt werden");
    }
    MasterAccount state = masterAccountState(user, subId, paths.subscriptions);
    // This test must stay ahead of useradd and chpasswd, because neither of the functions that run
    // them looks at whose account it is.
    if (state == MasterAccount::foreign) {
        // A customer or system account of that name is never given a password or confined.
        logWarn("master-ftp: account of that name is not a master account", {{"username", user}});
        return refuse(409,
                      fmt::format("user {} exists and is not the master account of "
                                  "subscription {}",
                                  user, subId),
                      "Linux-User existiert bereits und ist kein Master-FTP-Account");
    }
    // An existing master account skips this branch, so calling again renews its password, home
    // ownership and group without a second useradd.
    if (state == MasterAccount::absent) {
        if (auto made = createMasterFTPAccount(user, home); !made) {
            logError("master-ftp: useradd failed", {{"error", made.error()}, {"username", user}});
            return refuse(500, made.error().text(), "Linux-User konnte nicht angelegt werden");
        }
    }
    // Runs for new and existing accounts alike; useradd was given no password, so a new account
    // gets its first one here.
    if (auto set = setLinuxPassword(user, password); !set) {
        logError("master-ftp: chpasswd failed", {{"error", set.error()}, {"username", user}});
        return refuse(500, set.error().text(), "Passwort konnte nicht gesetzt werden");
    }
    // Needed although useradd is told to make the home: an account that already exists skips
    // useradd, and its directory may have been removed in the meantime.
    if (auto made = makeDirectories(home); !made) {
        logError("master-ftp: mkdir home failed", {{"error", made.error()}, {"home", home}});
        return refuse(500, made.error().text(), "Home konnte nicht erstellt werden");
    }
    // The SSH chroot needs the home root's and not writable by others; changed through a handle,
    // never through a link.
    if (auto owned = fs::setOwnerModeBeneath(paths.subscriptions, home, fs::Ownership{0, 0}, 0755);
        !owned) {
        // The account and its password are in place by now, so this is logged and the caller still
        // gets the account's data.
        logWarn("master-ftp: chown home to root failed",
                {{"error", owned.error()}, {"home", home}});
    }
    (void)exec::runChecked({"usermod", "-a", "-G", "tamrel-sftp", "--", user});
    logInfo("master-ftp: setup complete", {{"sub_id", subId}, {"username", user}, {"home", home}});
    return MasterFTPAccountAnswer{.username = user, .homeDir = home};
}

}  // namespace tamrel::ftp
