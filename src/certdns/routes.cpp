#include "certdns/routes.hpp"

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

    auto dns = api.group("/dns");
    dns.get("/zones", pending("DNSHandler::ListZones"));
    dns.post("/zones", pending("DNSHandler::CreateZone"));
    dns.get("/zones/:zone", pending("DNSHandler::GetZone"));
    dns.del("/zones/:zone", pending("DNSHandler::DeleteZone"));
    dns.patch("/zones/:zone/records", pending("DNSHandler::PatchRecords"));
    dns.put("/zones/:zone/notify", pending("DNSHandler::NotifyZone"));
    dns.get("/zones/:zone/transfer", pending("DNSHandler::GetZoneTransfer"));
    dns.put("/zones/:zone/transfer", pending("DNSHandler::SetZoneTransfer"));
    dns.get("/zones/:zone/dnssec", pending("DNSHandler::GetDNSSEC"));
    dns.put("/zones/:zone/dnssec", pending("DNSHandler::SetDNSSEC"));
    api.get("/dns/settings", pending("DNSSettingsHandler::Get"));
    api.get("/dns/pdns-config", pending("DNSSettingsHandler::GetPDNSConfig"));
}

}  // namespace tamrel::certdns
