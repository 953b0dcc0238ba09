#pragma once

#include <optional>

#include "certdns/certs/certbot_plugin.hpp"
#include "core/config/config.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::certdns {

// The site certificate routes under /api/v1/ssl: certbot lineages named after a site's domain
// (HTTP-01 through the central webroot or DNS-01 through a provider plugin), the customer's own
// pairs under "<host::customCertsDir>/<domain>", and the queries over both. Changes of one domain
// run one at a time (the domain's lock).
struct SSLHandler {
    const Config* cfg = nullptr;
    // The "https" block written into a site vhost with a custom pair; parsed at start.
    std::optional<tmpl::Template> customSSLTemplate;
    // The one pip release of the Hetzner plugin the agent may install.
    PipPin hetznerPipPin;

    // POST /api/v1/ssl/obtain: reuses a lineage that covers every name for 30 more days,
    // otherwise runs certbot certonly for the lineage named after the domain.
    void ObtainSSL(http::Context& ctx) const;
    // POST /api/v1/ssl/force-renew: certbot renew --force-renewal of the domain's lineage.
    void ForceRenew(http::Context& ctx) const;
    // POST /api/v1/ssl/revoke and DELETE /api/v1/ssl/:domain: revoke (and delete) or delete the
    // lineage. Enabled site vhosts that name its files are first pointed at the pair the site
    // falls back to, in one nginx transaction with the certbot run, so nginx never names a
    // missing file; 409 while configuration outside the site vhosts names the lineage.
    void RevokeSSL(http::Context& ctx) const;
    void DeleteSSL(http::Context& ctx) const;
    // POST /api/v1/ssl/install-custom: writes a checked pair and switches the site vhost to it.
    void InstallCustomSSL(http::Context& ctx) const;
    // GET /api/v1/ssl/:domain/cert, /:domain/info and /list.
    void GetCert(http::Context& ctx) const;
    void CertInfo(http::Context& ctx) const;
    void ListCerts(http::Context& ctx) const;

    // POST /api/v1/ssl/autoconfig: a certificate for "autoconfig.<domain>" and
    // "autodiscover.<domain>" through "/var/www/html", then their HTTPS vhost that passes the
    // mail clients' requests to the agent.
    void ObtainAutoconfigCert(http::Context& ctx) const;
    // POST /api/v1/ssl/autoconfig/remove: takes the vhost away; the lineage stays.
    void RemoveAutoconfigCert(http::Context& ctx) const;
};

}  // namespace tamrel::certdns
