/*
 * Picks the PHP binary for a customer's wp-cli from the customer's PHP version.
 */
#include "wordpress/site/wp_php.hpp"

#include <sys/stat.h>

#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/shared_pool_version.hpp"

namespace tamrel::wordpress {

std::string sitePHPBinary(std::string_view user) {
    if (user.empty()) return {};
    std::string branch = runtimes::customerPHPVersion(user);
    if (branch.empty()) branch = runtimes::detectPHPVersionForUser(user);
    if (branch.empty()) return {};
    // Branch "8.2" gives "/usr/bin/php8.2"; a version that is set but not installed ends in the
    // empty result below.
    std::string binary = "/usr/bin/php" + branch;
    struct stat st {};
    if (::stat(binary.c_str(), &st) != 0) return {};
    return binary;
}

}  // namespace tamrel::wordpress
