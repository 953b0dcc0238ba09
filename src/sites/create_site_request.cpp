/*
 * Settles the application type by exact comparison: "NodeJS" and an empty type both give "php".
 */
#include "sites/create_site_request.hpp"

namespace tamrel {

std::string siteAppType(const CreateSiteRequest& request) {
    for (const char* known : {"nodejs", "python", "static", "container"}) {
        if (request.AppType == known) return request.AppType;
    }
    return "php";
}

}  // namespace tamrel
