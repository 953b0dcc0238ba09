/*
 * Reduces an application type to one of five known values; the comparison is case-sensitive, so
 * "NodeJS" turns into "php".
 */
#include "sites/lifecycle/create_site_request.hpp"

namespace tamrel::sites {

std::string normalizedAppType(std::string_view appType) {
    for (const char* known : {"nodejs", "python", "static", "container"}) {
        if (appType == known) return std::string(appType);
    }
    return "php";
}

std::string siteAppType(const CreateSiteRequest& request) {
    return normalizedAppType(request.AppType);
}

}  // namespace tamrel::sites
