/*
 * Reports whether a zone is signed with DNSSEC, together with its DS records, and switches signing
 * on or off. Both handlers start from zoneOfRequest and write nothing themselves when it gives no
 * zone. Reading takes a second PowerDNS request for the keys, made only when the zone has DNSSEC
 * on; switching is left to switchZoneDNSSEC, whose refusal becomes the answer.
 */
#include <tuple>

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/dnssec_switch.hpp"
#include "certdns/dns/pdns_records.hpp"

namespace tamrel::certdns {

namespace {

struct setDNSSECRequest {
    bool Enabled = false;

    static constexpr auto fields() {
        return std::tuple(field("enabled", &setDNSSECRequest::Enabled));
    }
};

struct dnssecStatusResponse {
    bool Enabled = false;
    std::vector<std::string> DSRecords;

    static constexpr auto fields() {
        return std::tuple(field("enabled", &dnssecStatusResponse::Enabled),
                          field("ds_records", &dnssecStatusResponse::DSRecords));
    }
};

}  // namespace

void DNSHandler::GetDNSSEC(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    // Only the zone's DNSSEC flag is needed, so rrsets=false keeps PowerDNS from sending all the
    // records of a large zone.
    auto read = pdnsDecoded<PDNSZone>("GET", zonePath(*zone) + "?rrsets=false", std::nullopt,
                                      decodeObject<PDNSZone>);
    if (!read) return writeAgentError(ctx, "PowerDNS get zone failed", read.error());

    dnssecStatusResponse status{.Enabled = read->DNSSEC};
    if (read->DNSSEC) {
        auto keys = pdnsDecoded<std::vector<pdnsCryptoKey>>(
            "GET", zonePath(*zone) + "/cryptokeys", std::nullopt, decodeList<pdnsCryptoKey>);
        // Without the key list the panel still learns that DNSSEC is on; it shows no DS records.
        if (keys) {
            for (const pdnsCryptoKey& key : *keys) {
                // A key can have several DS records, one for each digest type, so the lists are
                // joined: two active keys with two each give four. Inactive keys are left out, as
                // they do not sign the zone.
                if (key.Active)
                    status.DSRecords.insert(status.DSRecords.end(), key.DS.begin(), key.DS.end());
            }
        }
    }
    ctx.envelope(200, toJson(status), nullptr, "OK");
}

void DNSHandler::SetDNSSEC(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    auto request = ctx.bindJson<setDNSSECRequest>();
    if (!request) return writeBadRequest(ctx, request.error().text());
    auto switched = switchZoneDNSSEC(*this, *zone, request->Enabled);
    if (!switched) return writeRefusal(ctx, switched.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::certdns
