#pragma once

#include <string>

#include "certdns/dns/dns_handler.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// Switches DNSSEC of `zone` (a canonical zone name that passed its check) on or off. PowerDNS's
// API says whether the zone is signed; a zone already as asked is left alone. Otherwise
// "pdnsutil secure-zone <zone>" or "pdnsutil disable-dnssec <zone>" runs (the zone without its
// final "."), where a secure-zone that finds the zone already secure counts as done, and the
// zone's secondaries are notified, whatever the notification's outcome. Refusals: 502
// "PowerDNS get zone failed: …" when the zone cannot be read, 500 "pdnsutil failed: <why> —
// <what pdnsutil said>".
Outcome<> switchZoneDNSSEC(const DNSHandler& api, const std::string& zone, bool enabled);

}  // namespace tamrel::certdns
