// GET /api/v1/php-versions: the PHP branches the panel can offer for a site.
#include <string>

#include "core/http/context.hpp"
#include "sites/lifecycle/installed_fpm_branches.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

void SiteHandler::PHPVersions(http::Context& ctx) const {
    Json list = Json::array();
    for (std::string& branch : installedFPMBranches()) list.push_back(std::move(branch));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

}  // namespace tamrel::sites
