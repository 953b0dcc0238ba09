/*
 * Maps between customers and installation directories. resolvePath builds a directory from a
 * request's parts, and userFromPath goes the other way, reading the owner out of a path without
 * looking at the disk.
 */
#include "wordpress/site/wp_paths.hpp"

#include "core/customer/customer_paths.hpp"
#include "core/customer/install_path.hpp"
#include "core/fs/clean_path.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::wordpress {

namespace {

// The customer name right after `base` (which ends in "/"), or empty.
std::string customerAfter(std::string_view path, std::string_view base) {
    // "/srv/web/anna/blog" after "/srv/web/" gives "anna"; the base by itself gives nothing.
    if (!path.starts_with(base) || path.size() == base.size()) return {};
    std::string_view rest = path.substr(base.size());
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

Result<std::string> resolvePath(std::string_view webRoot, std::string_view user,
                                std::string_view documentRoot, std::string_view wpPath) {
    return customer::resolveInstallPath(
        webRoot, user, documentRoot, wpPath,
        {.key = "wp_path", .segment = patterns::wpPathSegmentPattern()});
}

std::string userFromPath(std::string_view webRoot, std::string_view path) {
    const std::string fixedBase = std::string(customer::fixedCustomersRoot) + "/";
    if (std::string user = customerAfter(path, fixedBase); !user.empty()) return user;
    std::string base = fs::cleanPath(webRoot);
    // With an empty base the prefix would be "/", and "/etc/x" would yield a customer "etc".
    if (base == "/" || base.empty()) return {};
    // The added "/" keeps "/srv/web2/x" from matching the web root "/srv/web".
    return customerAfter(path, base + "/");
}

}  // namespace tamrel::wordpress
