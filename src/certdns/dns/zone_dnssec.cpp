#include <tuple>

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/pdns_records.hpp"
#include "core/exec/checked_run.hpp"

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

std::string pdnsutilProgram() {
    auto found = exec::lookPath("pdnsutil");
    return found ? *found : "/usr/bin/pdnsutil";
}

}  // namespace

void DNSHandler::GetDNSSEC(http::Context& ctx) const {
    auto zone = zoneOfRequest(ctx);
    if (!zone) return;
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
    auto read = pdnsDecoded<PDNSZone>("GET", zonePath(*zone) + "?rrsets=false", std::nullopt,
                                      decodeObject<PDNSZone>);
    if (!read) return writeAgentError(ctx, "PowerDNS get zone failed", read.error());
    if (read->DNSSEC == request->Enabled) {
        ctx.envelope(200, nullptr, nullptr, "OK");
        return;
    }

    // The zone name passed its check, so it cannot be read as an option.
    std::string name = zone->substr(0, zone->size() - 1);
    exec::CheckedRun run = exec::runChecked(
        {pdnsutilProgram(), request->Enabled ? "secure-zone" : "disable-dnssec", name},
        {.capture = exec::Capture::combined});
    if (!run.ok()) {
        bool alreadySecure =
            request->Enabled && run.said().find("already secure") != std::string_view::npos;
        if (!alreadySecure) {
            ctx.json(500, Json{{"error", fmt::format("pdnsutil failed: {} — {}",
                                                     run.failure->text(), run.said())},
                               {"message", "DNSSEC operation failed"}});
            return;
        }
    }
    (void)pdnsRequest("PUT", zonePath(*zone) + "/notify");
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::certdns
