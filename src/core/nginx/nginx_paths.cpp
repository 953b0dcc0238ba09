/*
 * Lists the directories of enabled vhosts.
 */
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::nginx {

std::vector<std::string> enabledVhostDirs(const Config& cfg, std::string_view sitesEnabled) {
    std::vector<std::string> dirs{std::string(sitesEnabled)};
    std::string configured = siteVhostDir(cfg);
    while (configured.size() > 1 && configured.ends_with('/')) configured.pop_back();
    // Compared as text once trailing slashes are cut, so "/etc/nginx/sites-enabled/" adds no
    // second entry to the default.
    if (configured != dirs.front()) dirs.push_back(std::move(configured));
    return dirs;
}

}  // namespace tamrel::nginx
