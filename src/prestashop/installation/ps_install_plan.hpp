#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "prestashop/ps_handler.hpp"
#include "prestashop/ps_records.hpp"

namespace tamrel::prestashop {

// Where an install goes, from a request that passed every check.
struct PSInstallPlan {
    std::string home;          // "/var/www/customers/<user>"
    std::string documentRoot;  // cleaned, below the home
    std::string subPath;       // "shop/de", or "" for the document root
    std::string installDir;    // the document root, or it joined with "/" and the sub-path
};

// "ps_path" with repeated slashes collapsed and every leading and trailing "/" removed.
std::string psCleanSubPath(std::string_view psPath);

// Checks the request in the order the answers are given (user name, database name, document
// root, sub-path segments, installation directory, version, domain) and fills the defaults of
// language, country, names and version.
std::variant<PSInstallPlan, PSRefusal> psPlanInstall(std::string_view base, PSInstallRequest& req);

// The release archive of `version` at the release origin.
std::string psReleaseUrl(std::string_view origin, std::string_view version);

// The last line of `output` that is not empty after trimming, cut to its first 300 bytes;
// "unbekannter Fehler" when there is none.
std::string summarizeErrorOutput(std::string_view output);

}  // namespace tamrel::prestashop
