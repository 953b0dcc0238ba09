/*
 * Takes a subscription's master access apart in an order that protects the web roots shown in it.
 * The views go first, then the mount table is read again, and only when nothing is left below the
 * home are the account and the home removed. A remaining mount, or a table that cannot be read,
 * stops the work with a refusal. Later failures are logged and do not stop it, so success can be
 * reported with the account or home still there.
 */
#include "ftp/master/master_ftp_teardown.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/remove_beneath.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "ftp/master/master_ftp_account.hpp"
#include "ftp/master_views/bindfs_mounts.hpp"
#include "ftp/master_views/master_ftp_view_removal.hpp"
#include "ftp/master_views/master_ftp_views.hpp"

namespace tamrel::ftp {

namespace {

// Removes the home with everything below it, never entering another file system.
Result<void> removeHome(const std::string& subId, const std::string& root) {
    // The handle fixes the folder in which the removal starts, and subId is then an entry name
    // inside it. O_DIRECTORY makes the open fail when root is not a directory.
    fs::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return failf("open {}: {}", root, std::strerror(errno));
    return fs::removeEntryAt(rootFd.get(), subId, masterFTPHome(subId, root));
}

}  // namespace

Outcome<> tearDownMasterFTPAccount(const std::string& subId, const MasterFTPPaths& paths) {
    std::string user = masterFTPUser(subId);
    std::string home = masterFTPHome(subId, paths.subscriptions);

    // A list that cannot be read is passed over here, because the check below asks about the
    // mounts again and refuses if it gets no answer.
    if (auto views = listMasterFTPMounts(home, paths.mounts)) {
        for (const auto& [mountPoint, source] : *views) {
            removeMasterFTPView(mountPoint, true, "master-ftp teardown: unmount failed", paths);
        }
    }
    // Whatever is still mounted below the home is someone's data (a customer's web root through a
    // view that would not go): account and home stay until it is gone.
    auto left = mountsAtOrBelow(home, paths.mounts);
    if (!left || !left->empty()) {
        std::string error =
            left ? fmt::format("still mounted below {}: {}", home, fmt::join(*left, ", "))
                 : fmt::format("cannot tell what is mounted below {}: {}", home,
                               left.error().text());
        logError("master-ftp teardown: mounts left, account and home kept",
                 {{"sub_id", subId}, {"error", error}});
        return refuse(500, error, "Master-FTP-Account nicht entfernt: Ansichten noch eingehängt");
    }
    // An account that is absent or foreign is left alone, while the subscription's home is still
    // removed below.
    if (masterAccountState(user, subId, paths.subscriptions) == MasterAccount::master) {
        if (auto deleted = deleteMasterFTPAccount(user); !deleted) {
            logWarn("master-ftp teardown: userdel failed",
                    {{"username", user}, {"error", deleted.error()}});
        }
    }
    // This comes after the account's deletion, which also ends its processes, so they are not
    // normally still writing into the tree being removed.
    if (auto removed = removeHome(subId, paths.subscriptions); !removed) {
        logWarn("master-ftp teardown: remove home failed",
                {{"home", home}, {"error", removed.error()}});
    }
    logInfo("master-ftp: teardown complete", {{"sub_id", subId}, {"username", user}});
    return {};
}

}  // namespace tamrel::ftp
