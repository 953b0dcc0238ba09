// GET /api/v1/php-versions: the PHP branches the panel can offer for a site.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/file_exists.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_paths.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

namespace {

// The directories of php::configRoot() named like a branch (not links) whose php-fpm program is
// installed, in byte order of their names. A branch with its directory but without the program
// has no FPM to give a site.
std::vector<std::string> installedFPMBranches() {
    std::vector<std::string> branches;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(php::configRoot(), ec)) {
        std::string name = entry.path().filename().string();
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!patterns::matches(patterns::phpVersionPattern(), name)) continue;
        if (!fs::fileExists("/usr/sbin/php-fpm" + name)) continue;
        branches.push_back(std::move(name));
    }
    std::ranges::sort(branches);
    return branches;
}

}  // namespace

void SiteHandler::PHPVersions(http::Context& ctx) const {
    Json list = Json::array();
    for (std::string& branch : installedFPMBranches()) list.push_back(std::move(branch));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

}  // namespace tamrel::sites
