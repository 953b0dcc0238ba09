#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::certdns {

// Registers the routes of the certificates and DNS: certbot, custom and server certificates, mail
// SNI, PowerDNS zones.
void registerCertDnsRoutes(RouteSetup& setup);

}  // namespace tamrel::certdns
