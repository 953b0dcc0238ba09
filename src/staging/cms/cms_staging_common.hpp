#pragma once

#include <string>
#include <string_view>

namespace tamrel::staging {

// The staging domain of a CMS clone: `stagingDomain` when given, else the host of `targetURL`
// (scheme "https://" or "http://" removed, cut at the first "/").
std::string cmsStagingDomain(std::string_view stagingDomain, std::string_view targetURL);

// Whether `name` may be a staging database name: "staging_" and dbNamePattern.
bool stagingDatabaseName(std::string_view name);

}  // namespace tamrel::staging
