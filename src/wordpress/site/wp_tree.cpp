/*
 * Handles for working inside an installation whose tree the customer can change meanwhile.
 * openWPInstallation gives the directory handle that makeWPMuPlugins builds below,
 * wpCustomerOwnership supplies the ids, and handOverHandle applies them to an open entry.
 */
#include "wordpress/site/wp_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::wordpress {

Result<fs::UniqueFd> openWPInstallation(std::string_view webRoot, const WPSite& site) {
    return fs::openPathBeneath(customer::managedCustomerHome(webRoot, site.user), site.dir,
                               O_PATH | O_DIRECTORY);
}

std::string wpMuPluginsPath(const WPSite& site) {
    return site.dir + "/" + std::string(wpMuPluginsDir);
}

Result<fs::UniqueFd> makeWPMuPlugins(int dirFd, const WPSite& site,
                                     std::optional<fs::Ownership> newOwner) {
    // `site.dir` accompanies the handle as a path; the directories themselves are made relative to
    // `dirFd`.
    return fs::makeDirsAt(dirFd, wpMuPluginsDir, 0755, newOwner, site.dir);
}

std::optional<fs::Ownership> wpCustomerOwnership(const std::string& user) {
    auto account = host::lookupUserAccount(user);
    if (!account) return std::nullopt;
    return fs::Ownership{.uid = account->uid, .gid = account->gid};
}

bool customerFileToolSucceeds(const WPSite& site, const std::vector<std::string>& argv) {
    auto ran = exec::runAsCustomer({.user = site.user}, argv);
    // A tool that could not start and one that exited with an error both count as false.
    return ran && ran->ok();
}

void handOverHandle(int fd, const std::optional<fs::Ownership>& owner) {
    if (!owner) return;
    // The empty path with AT_EMPTY_PATH changes the entry behind the handle itself; plain fchown
    // refuses O_PATH descriptors. Only an interrupted call is repeated.
    while (::fchownat(fd, "", owner->uid, owner->gid, AT_EMPTY_PATH) != 0 && errno == EINTR) {
    }
}

}  // namespace tamrel::wordpress
