/*
 * Derives the names and homes of master accounts and decides which web roots may be shown as
 * views. Sources in the customers' tree are checked by opening them beneath its root, so a link on
 * the way makes the check fail. Mount points are handed to the site's user through a similarly
 * confined call.
 */
#include "ftp/master_views/master_ftp_views.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/host/user_account.hpp"
#include "ftp/accounts/ftp_home_owner.hpp"

namespace tamrel::ftp {

namespace {

// Opens the directory `path` below the customers' tree without following any link.
Result<void> openCustomerDirectory(const std::string& path) {
    std::string root = customer::fixedCustomersRoot;
    if (!path.starts_with(root + "/")) return failf("{} is not below {}", path, root);
    // openBeneath gets the path relative to the root: "/var/www/customers/a/b" becomes "a/b".
    // O_PATH is enough because the directory is only located, not read.
    auto fd = fs::openBeneath(root, path.substr(root.size() + 1), O_PATH | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return {};
}

}  // namespace

std::string masterFTPUser(const std::string& subId) {
    return "sub" + subId;
}

std::string masterFTPHome(const std::string& subId, const std::string& root) {
    return fmt::format("{}/{}", root, subId);
}

Result<std::string> checkViewSource(const std::string& webRoot, const std::string& siteUser,
                                    bool mayBeMissing) {
    auto account = customer::requireManagedCustomer(siteUser, customer::fixedCustomersRoot);
    if (!account) return std::unexpected(account.error());
    std::string cleaned = fs::cleanPath(webRoot);
    std::string home = customer::managedCustomerHome(customer::fixedCustomersRoot, siteUser);
    // Compares the cleaned path, with a slash after the home, so neither the home itself nor a
    // neighbour whose name merely begins the same way passes.
    if (!cleaned.starts_with(home + "/")) {
        return failf("{} is not inside the home of {}", cleaned, siteUser);
    }
    auto opened = openCustomerDirectory(cleaned);
    // `mayBeMissing` forgives only notFound; a link or a non-directory on the path is still
    // refused.
    if (!opened && !(mayBeMissing && errorIs(opened.error(), ErrorCode::notFound))) {
        return std::unexpected(opened.error());
    }
    return cleaned;
}

Result<void> giveMountPointToSiteUser(const std::string& mountPoint, const std::string& siteUser,
                                      const std::string& root) {
    auto account = host::lookupUserAccount(siteUser);
    if (!account) return std::unexpected(account.error());
    return fs::setOwnerModeBeneath(root, mountPoint, fs::Ownership{account->uid, account->gid},
                                   0755);
}

bool viewSourceUsable(const std::string& source) {
    std::string cleaned = fs::cleanPath(source);
    if (cleaned.starts_with(std::string(customer::fixedCustomersRoot) + "/")) {
        return openCustomerDirectory(cleaned).has_value();
    }
    // Outside the customers' tree mere existence counts: stat follows links and accepts a plain
    // file too.
    struct stat st {};
    return ::stat(cleaned.c_str(), &st) == 0;
}

}  // namespace tamrel::ftp
