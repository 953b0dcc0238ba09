#pragma once

#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"

namespace tamrel::certdns {

// The DNS service as the panel's overview shows it; a command that fails shows as false, "0" or
// "".
struct DNSServiceSummary {
    bool active = false;    // "systemctl is-active pdns"
    std::string zoneCount;  // the lines "pdnsutil list-all-zones" prints, as a decimal text
    std::string version;    // the second word of "pdnsutil --version", or its only one

    static constexpr auto fields() {
        using S = DNSServiceSummary;
        return std::tuple{field("service_active", &S::active), field("zone_count", &S::zoneCount),
                          field("version", &S::version)};
    }
};

// The PowerDNS API address and key exactly as configured (PDNS_API_URL, PDNS_API_KEY).
struct PDNSAPIAccess {
    std::string url;
    std::string key;

    static constexpr auto fields() {
        return std::tuple{field("pdns_api_url", &PDNSAPIAccess::url),
                          field("pdns_api_key", &PDNSAPIAccess::key)};
    }
};

DNSServiceSummary readDNSServiceSummary();

// The routes that report the DNS service and hand the panel the PowerDNS API address and key.
struct DNSSettingsHandler {
    std::string pdnsAPIURL;  // PDNS_API_URL exactly as configured
    std::string pdnsAPIKey;  // PDNS_API_KEY exactly as configured

    // {"service_active", "zone_count" (a decimal text), "version"}; a command that fails shows
    // as false, "0" or "".
    void Get(http::Context& ctx) const;
    // {"pdns_api_url", "pdns_api_key"} as configured.
    void GetPDNSConfig(http::Context& ctx) const;
};

}  // namespace tamrel::certdns
