#pragma once

#include "core/http/router.hpp"

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::certdns {

// Registers the PowerDNS routes under "/dns" of the API: zones, records, notify, zone transfer,
// DNSSEC, and the DNS service's settings.
void registerDnsRoutes(RouteSetup& setup);

}  // namespace tamrel::certdns
