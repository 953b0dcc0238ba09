/*
 * Binds the HTTP paths under "/ssl" to their handlers, then passes the same setup on for the DNS
 * routes. The certificate paths share one SSLHandler, while the wildcard and server certificates
 * go to free functions.
 */
#include "certdns/routes.hpp"

#include <memory>

#include "certdns/certs/ssl_handler.hpp"
#include "certdns/dns/dns_routes.hpp"
#include "certdns/dns/wildcard_cert.hpp"
#include "certdns/server/install_server_ssl.hpp"
#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "core/site_handler.hpp"

namespace tamrel::certdns {

void registerCertDnsRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // The handler keeps the address of setup.cfg, so that config must outlive it. The environment
    // is read once, here, so a pin changed later is not seen by this handler.
    auto certs = std::make_shared<const SSLHandler>(
        SSLHandler{.cfg = &setup.cfg,
                   .customSSLTemplate = setup.site->customSSLTmpl,
                   .hetznerPipPin = hetznerPipPinFromEnvironment()});
    auto ssl = api.group("/ssl");
    ssl.post("/obtain", on(certs, &SSLHandler::ObtainSSL));
    ssl.post("/autoconfig", on(certs, &SSLHandler::ObtainAutoconfigCert));
    ssl.post("/autoconfig/remove", on(certs, &SSLHandler::RemoveAutoconfigCert));
    ssl.post("/obtain-wildcard", on(ObtainWildcardSSL));
    ssl.post("/force-renew", on(certs, &SSLHandler::ForceRenew));
    ssl.post("/revoke", on(certs, &SSLHandler::RevokeSSL));
    ssl.post("/install-custom", on(certs, &SSLHandler::InstallCustomSSL));
    ssl.post("/install-server", on(InstallServerSSL, &setup.cfg));
    ssl.del("/:domain", on(certs, &SSLHandler::DeleteSSL));
    ssl.get("/:domain/cert", on(certs, &SSLHandler::GetCert));
    ssl.get("/:domain/info", on(certs, &SSLHandler::CertInfo));
    // No clash with the GET paths above: "/list" has one segment after the group, they have two.
    ssl.get("/list", on(certs, &SSLHandler::ListCerts));

    registerDnsRoutes(setup);
}

}  // namespace tamrel::certdns
