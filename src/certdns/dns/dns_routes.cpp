/*
 * Binds the URLs of the DNS API to two handlers built once from the configured PowerDNS address
 * and key. One handler turns zone requests into PowerDNS calls, the other reports the service and
 * its settings. Both are const and shared by their routes, so requests have no handler state to
 * change.
 */
#include "certdns/dns/dns_routes.hpp"

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/dns_settings.hpp"
#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::certdns {

void registerDnsRoutes(RouteSetup& setup) {
    auto zones = std::make_shared<const DNSHandler>(
        DNSHandler::make(setup.cfg.pdnsApiUrl, setup.cfg.pdnsApiKey));
    // Takes the address unchanged, whereas make above cuts trailing slashes, so the address
    // reported here can differ from the one the zone routes call.
    auto settings = std::make_shared<const DNSSettingsHandler>(
        DNSSettingsHandler{setup.cfg.pdnsApiUrl, setup.cfg.pdnsApiKey});

    auto dns = setup.api.group("/dns");
    dns.get("/zones", on(zones, &DNSHandler::ListZones));
    dns.post("/zones", on(zones, &DNSHandler::CreateZone));
    dns.get("/zones/:zone", on(zones, &DNSHandler::GetZone));
    dns.del("/zones/:zone", on(zones, &DNSHandler::DeleteZone));
    dns.patch("/zones/:zone/records", on(zones, &DNSHandler::PatchRecords));
    dns.put("/zones/:zone/notify", on(zones, &DNSHandler::NotifyZone));
    dns.get("/zones/:zone/transfer", on(zones, &DNSHandler::GetZoneTransfer));
    dns.put("/zones/:zone/transfer", on(zones, &DNSHandler::SetZoneTransfer));
    dns.get("/zones/:zone/dnssec", on(zones, &DNSHandler::GetDNSSEC));
    dns.put("/zones/:zone/dnssec", on(zones, &DNSHandler::SetDNSSEC));
    dns.get("/settings", on(settings, &DNSSettingsHandler::Get));
    dns.get("/pdns-config", on(settings, &DNSSettingsHandler::GetPDNSConfig));
}

}  // namespace tamrel::certdns
