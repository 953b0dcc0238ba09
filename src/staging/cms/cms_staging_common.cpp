/*
 * Derives the domain of a staging copy and tests its database name, working on the text alone.
 */
#include "staging/cms/cms_staging_common.hpp"

#include "core/patterns/patterns.hpp"

namespace tamrel::staging {

std::string cmsStagingDomain(std::string_view stagingDomain, std::string_view targetURL) {
    if (!stagingDomain.empty()) return std::string(stagingDomain);
    std::string_view rest = targetURL;
    if (rest.starts_with("https://")) rest.remove_prefix(8);
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    return std::string(rest.substr(0, rest.find('/')));
}

bool stagingDatabaseName(std::string_view name) {
    return name.starts_with("staging_") && patterns::matches(patterns::dbNamePattern(), name);
}

}  // namespace tamrel::staging
