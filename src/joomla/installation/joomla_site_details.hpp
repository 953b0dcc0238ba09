#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "joomla/site/joomla_site.hpp"
#include "joomla/site/joomla_tables.hpp"

namespace tamrel::joomla {

// What the panel shows of an installation. Every source is optional: what cannot be read stays
// empty, "unknown" (version, core_update) or an empty list.
struct JoomlaDetails {
    std::string joomlaVersion;
    std::string siteUrl;
    std::string siteName;
    std::string dbName;
    std::string dbUser;
    std::string dbPrefix;
    std::string coreUpdate = "unknown";  // "available", "none" or "unknown"
    std::vector<JoomlaExtension> extensions;
    std::vector<JoomlaTemplate> templates;
    static constexpr auto fields() {
        using R = JoomlaDetails;
        return std::tuple{field("joomla_version", &R::joomlaVersion),
                          field("site_url", &R::siteUrl),
                          field("site_name", &R::siteName),
                          field("db_name", &R::dbName),
                          field("db_user", &R::dbUser),
                          field("db_prefix", &R::dbPrefix),
                          field("core_update", &R::coreUpdate),
                          field("extensions", &R::extensions),
                          field("templates", &R::templates)};
    }
};

// The details from the version file, configuration.php, the command line's update check and
// extension list (as the customer), and the template styles (with the installation's own
// database account, only when configuration.php names a database and a table prefix).
JoomlaDetails readJoomlaDetails(const JoomlaSite& site);

}  // namespace tamrel::joomla
