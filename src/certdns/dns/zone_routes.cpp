/*
 * Passes zone requests on to the PowerDNS API and wraps the result in the agent's envelope. A
 * handler checks its input, sends a single API request and answers with the outcome; no state is
 * kept between requests. Handlers for an existing zone take its name from zoneOfRequest, while
 * CreateZone reads it from the body and so has to apply canonicalZone and zoneNameAllowed itself.
 */
#include <tuple>

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/pdns_records.hpp"
#include "certdns/dns/zone_name.hpp"

namespace tamrel::certdns {

namespace {

constexpr std::string_view zonesPath = "/api/v1/servers/localhost/zones";

struct createZoneRequest {
    std::string Name;
    std::string Kind;
    std::vector<std::string> Masters;
    std::string SOAEdit;

    static constexpr auto fields() {
        return std::tuple(requiredField("name", &createZoneRequest::Name),
                          field("kind", &createZoneRequest::Kind),
                          field("masters", &createZoneRequest::Masters),
                          field("soa_edit", &createZoneRequest::SOAEdit));
    }
};

// PatchRecords dereferences the list without looking, so it relies on requiredField to refuse a
// body that lacks it.
struct patchZoneRequest {
    std::optional<std::vector<PDNSRRset>> RRsets;

    static constexpr auto fields() {
        return std::tuple(requiredField("rrsets", &patchZoneRequest::RRsets));
    }
};

void answerOK(http::Context& ctx) {
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace

void DNSHandler::ListZones(http::Context& ctx) const {
    auto zones =
        pdnsDecoded<std::vector<PDNSZone>>("GET", zonesPath, std::nullopt, decodeList<PDNSZone>);
    if (!zones) return writeAgentError(ctx, "PowerDNS list zones failed", zones.error());
    // Starting from an array makes a server without zones answer [] rather than null.
    Json list = Json::array();
    for (const PDNSZone& zone : *zones) list.push_back(toJson(zone));
    ctx.envelope(200, list, nullptr, "OK");
}

void DNSHandler::CreateZone(http::Context& ctx) const {
    auto request = ctx.bindJson<createZoneRequest>();
    if (!request) return writeBadRequest(ctx, request.error().text());
    // The name is made canonical first because the check insists on the final dot: " Example.COM"
    // is judged, and created, as "example.com.".
    std::string name = canonicalZone(request->Name);
    if (!zoneNameAllowed(name)) return writeBadRequest(ctx, "invalid zone name");
    std::string kind = request->Kind.empty() ? "Native" : request->Kind;
    // A Slave zone copies its records from its masters and could not be filled without one. For
    // another kind, masters that were sent are dropped when the body is built, not refused.
    if (kind == "Slave" && request->Masters.empty()) {
        return writeBadRequest(ctx, "masters is required for Slave zones");
    }
    const PDNSNewZone body{
        .Name = name,
        .Kind = kind,
        .Masters = kind == "Slave" ? request->Masters : std::vector<std::string>{},
        .SOAEditAPI = request->SOAEdit};

    auto created = pdnsDecoded<PDNSZone>("POST", zonesPath, toJson(body), decodeObject<PDNSZone>);
    if (!created) return writeAgentError(ctx, "PowerDNS create zone failed", created.error());
    // The answer holds the zone as PowerDNS returned it, not the body sent, so values the server
    // filled in reach the caller.
    ctx.envelope(201, toJson(*created), nullptr, "Created");
}

void DNSHandler::GetZone(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    auto read = pdnsDecoded<PDNSZone>("GET", zonePath(*zone), std::nullopt, decodeObject<PDNSZone>);
    if (!read) return writeAgentError(ctx, "PowerDNS get zone failed", read.error());
    ctx.envelope(200, toJson(*read), nullptr, "OK");
}

void DNSHandler::DeleteZone(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    auto deleted = pdnsRequest("DELETE", zonePath(*zone));
    if (!deleted) return writeAgentError(ctx, "PowerDNS delete zone failed", deleted.error());
    answerOK(ctx);
}

void DNSHandler::PatchRecords(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    auto request = ctx.bindJson<patchZoneRequest>();
    if (!request) return writeBadRequest(ctx, request.error().text());
    Json rrsets = Json::array();
    // Taken by reference, since the default is written into the entry before it becomes JSON.
    // REPLACE swaps the whole record set of a name and type: sending one record where three exist
    // leaves one.
    for (PDNSRRset& rrset : *request->RRsets) {
        if (rrset.Changetype.empty()) rrset.Changetype = "REPLACE";
        rrsets.push_back(toJson(rrset));
    }
    auto patched = pdnsRequest("PATCH", zonePath(*zone), Json{{"rrsets", std::move(rrsets)}});
    if (!patched) return writeAgentError(ctx, "PowerDNS patch records failed", patched.error());
    answerOK(ctx);
}

void DNSHandler::NotifyZone(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    // PowerDNS only sends out the notification here; OK does not mean that a secondary has fetched
    // the zone.
    auto notified = pdnsRequest("PUT", zonePath(*zone) + "/notify");
    if (!notified) return writeAgentError(ctx, "PowerDNS notify zone failed", notified.error());
    answerOK(ctx);
}

}  // namespace tamrel::certdns
