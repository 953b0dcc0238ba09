/*
 * Renders the nginx vhost that stands in for a suspended site, names the place where the site's
 * own vhost is kept, and tells the two apart. Certificate paths and QUIC support are looked up at
 * each render, so two renders for one domain may differ. The comparison uses first lines only, so
 * the template's first line must not depend on either.
 */
#include "sites/states/suspended_vhost.hpp"

#include "core/certchain/ssl_paths.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/site_handler.hpp"
#include "core/tmpl/embedded.hpp"

namespace tamrel::sites {

namespace {

// Without a newline find gives npos, and substr then returns the whole text.
std::string_view firstLine(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string suspendedBackupPath(const std::string& vhostPath) {
    return vhostPath + ".suspended-backup";
}

bool isSuspendedVhost(std::string_view current, std::string_view rendered) {
    return firstLine(current) == firstLine(rendered);
}

Result<std::string> renderSuspendedVhost(const std::string& domain) {
    auto text = tmpl::findEmbeddedTemplate("nginx_suspended.tmpl");
    // Starting as a failure sends a missing template down the same path as one that does not
    // parse: logged, then "template error".
    Result<tmpl::Template> parsed = fail("nginx_suspended.tmpl is not built in");
    if (text) parsed = tmpl::Template::parse("nginx_suspended.tmpl", *text, vhostTemplateFuncs());
    if (!parsed) {
        logError("failed to parse suspended template", {{"error", parsed.error()}});
        return fail("template error");
    }
    const SSLPaths ssl = resolveSSLPaths(domain);
    auto rendered = parsed->render(Json{{"Domain", domain},
                                        {"SSLCertificate", ssl.certificate},
                                        {"SSLCertificateKey", ssl.key},
                                        {"HasQuic", nginx::hasQuicSupport()}});
    if (!rendered) {
        logError("failed to render suspended template", {{"error", rendered.error()}});
        return fail("template render error");
    }
    return std::move(*rendered);
}

}  // namespace tamrel::sites
