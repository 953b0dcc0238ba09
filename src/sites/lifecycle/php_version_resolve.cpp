/*
 * Orders PHP branches by number and picks an installed one for a request. Resolving compares
 * candidates with phpVersionLess, which rests on splitPHPVer.
 */
#include "sites/lifecycle/php_version_resolve.hpp"

#include <sys/stat.h>

#include <charconv>

#include "core/fs/glob_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_paths.hpp"

namespace tamrel::sites {

namespace {

int number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "10" gives 10, while "3.1" or "8x" stops early and gives 0.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::pair<int, int> splitPHPVer(std::string_view version) {
    size_t dot = version.find('.');
    if (dot == std::string_view::npos) return {number(version), 0};
    return {number(version.substr(0, dot)), number(version.substr(dot + 1))};
}

bool phpVersionLess(std::string_view a, std::string_view b) {
    // Pairs compare major first, then minor: {8, 9} is below {8, 10}.
    return splitPHPVer(a) < splitPHPVer(b);
}

std::string resolveInstalledPHPVersion(const std::string& version, const std::string& configRoot) {
    struct stat st {};
    if (::stat((configRoot + "/" + version + "/fpm/pool.d").c_str(), &st) == 0) return version;
    std::string best;
    for (const std::string& path : fs::globPaths(configRoot + "/*/fpm/pool.d")) {
        // "<config root>/<version>/fpm/pool.d": the version is the element after the root.
        std::string_view rest = std::string_view(path).substr(configRoot.size() + 1);
        std::string candidate(rest.substr(0, rest.find('/')));
        // The glob's star also matches directories that are not named like a branch; they are
        // dropped here before they can become the best.
        if (!patterns::matches(patterns::phpVersionPattern(), candidate)) continue;
        if (best.empty() || phpVersionLess(best, candidate)) best = candidate;
    }
    return best.empty() ? version : best;
}

}  // namespace tamrel::sites
