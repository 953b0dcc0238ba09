/*
 * Ties a path to the managed customer whose home holds it. Paths are made absolute and cleaned
 * before any prefix is compared, so ".." cannot lead out of a home unnoticed.
 */
#include "hostadmin/maintenance/home_path.hpp"

#include <filesystem>

#include "core/customer/managed_customer.hpp"
#include "core/fs/clean_path.hpp"

namespace tamrel::hostadmin {

std::string absoluteCleanPath(std::string_view path) {
    if (path.starts_with('/')) return fs::cleanPath(path);
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return fs::joinClean(ec ? std::string("/") : cwd, path);
}

// The character after the prefix must be a slash, or /var/www/web10 would count as inside
// /var/www/web1.
bool insideHome(std::string_view path, std::string_view home) {
    return path == home ||
           (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/');
}

Result<HomePath> homePathOf(std::string_view webRoot, std::string_view path) {
    std::string absolute = absoluteCleanPath(path);
    std::string root = fs::cleanPath(webRoot);
    if (!absolute.starts_with(root + "/")) {
        return fail(absolute + " is not inside a customer home", ErrorCode::invalidInput);
    }
    std::string_view below = std::string_view(absolute).substr(root.size() + 1);
    // For /var/www/web1/site below /var/www this gives web1. Without a further slash, as for the
    // home itself, the whole rest is the name.
    std::string user(below.substr(0, below.find('/')));
    auto account = customer::requireManagedCustomer(user, webRoot);
    if (!account) return std::unexpected(account.error());
    return HomePath{.account = **account,
                    .home = customer::managedCustomerHome(webRoot, user),
                    .path = std::move(absolute)};
}

}  // namespace tamrel::hostadmin
