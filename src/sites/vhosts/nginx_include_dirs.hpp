#pragma once

#include <string>

#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sites {

// The directories of the include files a site vhost names: its password files, its error
// documents, the application rules of WordPress and PrestaShop, and the customer's own
// directives.
struct NginxIncludeDirs {
    std::string htpasswd = nginx::htpasswdDir();
    std::string errorDocs = nginx::errorDocsDir();
    std::string wordpress = nginx::wordpressDir();
    std::string prestashop = nginx::prestashopDir();
    std::string customDirectives = nginx::customDirectivesDir();
};

}  // namespace tamrel::sites
