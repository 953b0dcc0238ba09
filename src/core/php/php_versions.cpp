/*
 * Finds the PHP-FPM branches below a root by globbing for their php-fpm.conf and cutting the
 * directory name out of each path.
 */
#include "core/php/php_versions.hpp"

#include <glob.h>

#include <algorithm>

#include "core/log/log.hpp"
#include "core/php/php_paths.hpp"

namespace tamrel::php {

std::vector<std::string> phpVersionsIn(const std::string& root) {
    std::string pattern = root + "/*/fpm/php-fpm.conf";
    glob_t matches{};
    // Sorted here rather than by glob, whose order follows the locale.
    int rc = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &matches);
    std::vector<std::string> versions;
    if (rc == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            std::string_view path = matches.gl_pathv[i];
            // With root "/etc/php", the path "/etc/php/8.2/fpm/php-fpm.conf" loses its first 9
            // characters, and the part before the next slash is "8.2".
            path.remove_prefix(root.size() + 1);
            versions.emplace_back(path.substr(0, path.find('/')));
        }
    } else if (rc != GLOB_NOMATCH) {
        // No match is a normal, silent result; another failure is logged, and the caller gets an
        // empty list either way.
        logWarn("failed to glob php versions",
                {{"error", rc == GLOB_NOSPACE ? "out of memory" : "read error"}});
    }
    ::globfree(&matches);
    std::ranges::sort(versions);
    return versions;
}

std::vector<std::string> detectPHPVersions() {
    return phpVersionsIn(configRoot());
}

}  // namespace tamrel::php
