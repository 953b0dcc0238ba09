#pragma once

#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sites {

// The body of POST /api/v1/sites/:username/staging-vhost.
struct StagingVhostRequest {
    std::string PHPVersion;
    std::string StagingPath;
    std::string StagingDomain;

    static constexpr auto fields() {
        using R = StagingVhostRequest;
        return std::tuple{requiredField("php_version", &R::PHPVersion),
                          requiredField("staging_path", &R::StagingPath).path(),
                          requiredField("staging_domain", &R::StagingDomain).domain()};
    }
};

// What a rendered staging vhost answers: the vhost file.
struct RenderedStagingVhost {
    std::string Path;

    static constexpr auto fields() {
        return std::tuple{field("path", &RenderedStagingVhost::Path).path()};
    }
};

// Writes the customer's staging vhost for `request`, whose values have been checked, into
// `vhostDir`, tests nginx and reloads it with the configured command. Refuses with 409 while
// another change holds the customer or when the domain or the file is another's, with 500 when
// the vhost cannot be written, when nginx's test fails (the previous file, or none, is put back:
// a broken staging vhost never stays enabled) and when the reload fails (the new vhost stays).
Outcome<RenderedStagingVhost> renderSiteStagingVhost(
    const Config& cfg, const std::string& user, const StagingVhostRequest& request,
    const std::string& vhostDir = nginx::sitesEnabledDir());

}  // namespace tamrel::sites
