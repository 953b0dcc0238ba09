#include "wordpress/wp_php.hpp"

#include <sys/stat.h>

#include "core/fs/glob_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_paths.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::wordpress {

std::string detectPHPVersionForUser(std::string_view user) {
    // The user name comes from a cleaned path and holds no glob characters once it passed the
    // name pattern; anything else has no pool to find.
    if (!patterns::matches(patterns::cmsUsernamePattern(), user)) return {};
    const std::string_view root = php::configRoot();
    for (const std::string& pool : fs::globPaths(php::customerPoolGlob(user))) {
        std::string_view rest = std::string_view(pool).substr(root.size() + 1);
        return std::string(rest.substr(0, rest.find('/')));
    }
    return {};
}

std::string sitePHPBinary(std::string_view user) {
    if (user.empty()) return {};
    std::string branch = runtimes::customerPHPVersion(user);
    if (branch.empty()) branch = detectPHPVersionForUser(user);
    if (branch.empty()) return {};
    std::string binary = "/usr/bin/php" + branch;
    struct stat st {};
    if (::stat(binary.c_str(), &st) != 0) return {};
    return binary;
}

}  // namespace tamrel::wordpress
