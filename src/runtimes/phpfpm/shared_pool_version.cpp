/*
 * Reads a customer's PHP version back from the path of its pool file, without opening the file.
 */
#include "runtimes/phpfpm/shared_pool_version.hpp"

#include <vector>

#include "core/fs/glob_paths.hpp"
#include "core/php/php_paths.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::runtimes {

std::string detectPHPVersionForUser(std::string_view user) {
    if (!acceptableFPMUser(user)) return {};
    std::vector<std::string> pools = fs::globPaths(php::customerPoolGlob(user));
    // front() below needs at least one match.
    if (pools.empty()) return {};
    // "<configRoot>/<version>/fpm/pool.d/<user>.conf"
    std::string_view rest =
        std::string_view(pools.front()).substr(std::string_view(php::configRoot()).size() + 1);
    // The offset above skips the root and its slash. For "8.2/fpm/pool.d/site1.conf" the first
    // slash is at 3, which leaves "8.2".
    return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace tamrel::runtimes
