#include "certdns/routes.hpp"

#include "certdns/dns/dns_routes.hpp"
#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::certdns {

void registerCertDnsRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    auto ssl = api.group("/ssl");
    ssl.post("/obtain", pending("SSLHandler::ObtainSSL"));
    ssl.post("/autoconfig", pending("SSLHandler::ObtainAutoconfigCert"));
    ssl.post("/autoconfig/remove", pending("SSLHandler::RemoveAutoconfigCert"));
    ssl.post("/obtain-wildcard", pending("SSLHandler::ObtainWildcardSSL"));
    ssl.post("/force-renew", pending("SSLHandler::ForceRenew"));
    ssl.post("/revoke", pending("SSLHandler::RevokeSSL"));
    ssl.post("/install-custom", pending("SSLHandler::InstallCustomSSL"));
    ssl.post("/install-server", pending("SSLHandler::InstallServerSSL"));
    ssl.del("/:domain", pending("SSLHandler::DeleteSSL"));
    ssl.get("/:domain/cert", pending("SSLHandler::GetCert"));
    ssl.get("/:domain/info", pending("SSLHandler::CertInfo"));
    ssl.get("/list", pending("SSLHandler::ListCerts"));

    auto mailSni = api.group("/mail/sni");
    mailSni.post("", pending("SSLHandler::SetMailSNI"));
    mailSni.del("/:domain", pending("SSLHandler::DeleteMailSNI"));
    mailSni.post("/reconcile", pending("SSLHandler::ReconcileMailSNI"));

    registerDnsRoutes(setup);
}

}  // namespace tamrel::certdns
