#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sites {

// "<user>-staging-<staging domain with "." as "-">.conf" in `dir`.
std::string stagingVhostPath(const std::string& user, const std::string& stagingDomain,
                             std::string_view dir = nginx::sitesEnabledDir());

// Writes the staging vhost of `user` to `path` (mode 0644 when created): the staging copy at
// `stagingPath` served under `stagingDomain`, PHP passed to the customer's pool of `phpVersion`.
// Refuses before writing anything a domain or PHP version that fails its pattern and a staging
// path that is not absolute or holds white space, a control character, a semicolon, a quote or a
// brace ("invalid staging_domain", "invalid php_version", "invalid staging_path: …"); a write
// failure is returned unchanged. Where the path lies and what it passes through is the caller's
// to check.
Result<void> renderStagingVhost(const std::string& path, const std::string& user,
                                const std::string& phpVersion, const std::string& stagingPath,
                                const std::string& stagingDomain);

}  // namespace tamrel::sites
