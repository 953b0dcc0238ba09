#include "sites/vhosts/staging_vhost.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/certchain/ssl_paths.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "core/tmpl/render_embedded.hpp"

namespace tamrel::sites {

namespace {

Result<void> checkStagingPath(const std::string& path) {
    if (!path.starts_with('/')) return fail("invalid staging_path: must be an absolute path");
    return text::checkConfigValue("staging_path", path, text::ConfigSyntax::nginx);
}

}  // namespace

std::string stagingVhostPath(const std::string& user, const std::string& stagingDomain,
                             std::string_view dir) {
    std::string name = stagingDomain;
    std::ranges::replace(name, '.', '-');
    return fmt::format("{}/{}-staging-{}.conf", dir, user, name);
}

Result<void> renderStagingVhost(const std::string& path, const std::string& user,
                                const std::string& phpVersion, const std::string& stagingPath,
                                const std::string& stagingDomain) {
    if (!patterns::matches(patterns::domainNamePattern(), stagingDomain)) {
        return fail("invalid staging_domain");
    }
    if (!patterns::matches(patterns::phpVersionPattern(), phpVersion)) {
        return fail("invalid php_version");
    }
    if (auto ok = checkStagingPath(stagingPath); !ok) return ok;
    const SSLPaths ssl = resolveSSLPaths(stagingDomain);
    // The staging copy is served with the site vhosts' symlink rule: the customer owns every
    // directory of it and could otherwise link it into another customer's tree. Without "from="
    // the root itself is checked too. nginx before 1.25.1 does not know "http2 on;" and fails the
    // whole configuration on it; it takes "http2" on the listen line instead.
    auto text = tmpl::renderEmbeddedTemplate("nginx_staging.tmpl",
                                             Json{{"Domain", stagingDomain},
                                                  {"StagingPath", stagingPath},
                                                  {"Username", user},
                                                  {"SSLCertificate", ssl.certificate},
                                                  {"SSLCertificateKey", ssl.key},
                                                  {"PHPVersion", phpVersion},
                                                  {"HTTP2Directive", nginx::usesHTTP2Directive()}});
    if (!text) return std::unexpected(text.error());
    return fs::writeFile(path, *text, {.mode = 0644, .keepExisting = true});
}

}  // namespace tamrel::sites
