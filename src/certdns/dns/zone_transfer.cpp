/*
 * Reads and sets how a zone is handed to secondary servers. PowerDNS keeps this in three places:
 * the zone's kind tells whether transfer is on, and two metadata entries hold who may fetch the
 * zone and who else is notified. SetZoneTransfer writes them one after the other and stops at the
 * first failure, with the earlier writes left in force.
 */
#include <tuple>

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/pdns_records.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::certdns {

namespace {

// GetZoneTransfer answers with this same type, so a state that was read can be changed and sent
// back in the same form.
struct zoneTransferRequest {
    bool Enabled = false;
    std::vector<std::string> AllowAXFR;
    std::vector<std::string> AlsoNotify;

    static constexpr auto fields() {
        return std::tuple(field("enabled", &zoneTransferRequest::Enabled),
                          field("allow_axfr", &zoneTransferRequest::AllowAXFR),
                          field("also_notify", &zoneTransferRequest::AlsoNotify));
    }
};

using zoneTransferResponse = zoneTransferRequest;

std::string metadataPath(std::string_view zone, std::string_view kind) {
    return zonePath(zone) + "/metadata/" + std::string(kind);
}

}  // namespace

// A failed read gives an empty list, just like metadata that is not set, so GetZoneTransfer still
// answers with the zone's kind.
std::vector<std::string> DNSHandler::readMeta(std::string_view zone, std::string_view kind) const {
    auto meta = pdnsDecoded<pdnsMetadata>("GET", metadataPath(zone, kind), std::nullopt,
                                          decodeObject<pdnsMetadata>);
    return meta ? std::move(meta->Metadata) : std::vector<std::string>{};
}

Result<void> DNSHandler::writeMeta(std::string_view zone, std::string_view kind,
                                   const std::vector<std::string>& values) const {
    // An empty list removes the entry instead of storing one without values.
    if (!values.empty()) {
        return pdnsRequest("PUT", metadataPath(zone, kind),
                           Json{{"kind", kind}, {"metadata", values}});
    }
    auto deleted = pdnsRequest("DELETE", metadataPath(zone, kind));
    // Metadata that was not there is already in the wanted state, so a 404 counts as success. The
    // status is recognised by the error's text alone, so this depends on pdnsRequest keeping the
    // number in its message.
    if (!deleted && deleted.error().text().find("404") != std::string::npos) return {};
    return deleted;
}

void DNSHandler::GetZoneTransfer(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    auto read = pdnsDecoded<PDNSZone>("GET", zonePath(*zone) + "?rrsets=false", std::nullopt,
                                      decodeObject<PDNSZone>);
    if (!read) return writeAgentError(ctx, "PowerDNS get zone failed", read.error());
    // Transfer counts as on for the kind Master in any letter case; other kinds, Slave included,
    // read as off.
    zoneTransferResponse state{
        .Enabled = text::equalsIgnoreCase(read->Kind, "Master"),
        .AllowAXFR = readMeta(*zone, "ALLOW-AXFR-FROM"),
        .AlsoNotify = readMeta(*zone, "ALSO-NOTIFY"),
    };
    ctx.envelope(200, toJson(state), nullptr, "OK");
}

void DNSHandler::SetZoneTransfer(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
    auto request = ctx.bindJson<zoneTransferRequest>();
    if (!request) return writeBadRequest(ctx, request.error().text());
    // Switching off makes the zone Native whatever its kind was. The two lists are written in both
    // cases, so switching off with empty lists also clears them.
    auto kind =
        pdnsRequest("PUT", zonePath(*zone), Json{{"kind", request->Enabled ? "Master" : "Native"}});
    if (!kind) return writeAgentError(ctx, "PowerDNS set zone kind failed", kind.error());
    if (auto r = writeMeta(*zone, "ALLOW-AXFR-FROM", request->AllowAXFR); !r) {
        return writeAgentError(ctx, "set ALLOW-AXFR-FROM failed", r.error());
    }
    if (auto r = writeMeta(*zone, "ALSO-NOTIFY", request->AlsoNotify); !r) {
        return writeAgentError(ctx, "set ALSO-NOTIFY failed", r.error());
    }
    // Secondaries learn of the change at once; one that misses it still catches up at the refresh.
    if (request->Enabled) (void)pdnsRequest("PUT", zonePath(*zone) + "/notify");
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::certdns
