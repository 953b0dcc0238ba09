/*
 * Brings a zone's DNSSEC state to the one asked for: it reads the state over the HTTP API, changes
 * it with the pdnsutil command and then asks the API to notify.
 */
#include "certdns/dns/dnssec_switch.hpp"

#include <fmt/format.h>

#include "certdns/dns/pdns_records.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::certdns {

namespace {

std::string pdnsutilProgram() {
    auto found = exec::lookPath("pdnsutil");
    return found ? *found : "/usr/bin/pdnsutil";
}

}  // namespace

// The zone must end in ".", since its last character is cut off unchecked: "a.com." is passed to
// pdnsutil as "a.com".
Outcome<> switchZoneDNSSEC(const DNSHandler& api, const std::string& zone, bool enabled) {
    // Only the dnssec flag is needed, so the record sets are kept out of the answer.
    auto read = api.pdnsDecoded<PDNSZone>("GET", zonePath(zone) + "?rrsets=false", std::nullopt,
                                          decodeObject<PDNSZone>);
    if (!read) return std::unexpected(pdnsFailure("PowerDNS get zone failed", read.error()));
    if (read->DNSSEC == enabled) return {};

    // The zone name passed its check, so it cannot be read as an option.
    const std::string name = zone.substr(0, zone.size() - 1);
    // Both output streams are captured, because said() is searched for "already secure" below and
    // quoted in the refusal.
    exec::CheckedRun run =
        exec::runChecked({pdnsutilProgram(), enabled ? "secure-zone" : "disable-dnssec", name},
                         {.capture = exec::Capture::combined});
    if (!run.ok()) {
        const bool alreadySecure =
            enabled && run.said().find("already secure") != std::string_view::npos;
        if (!alreadySecure) {
            return refuse(500,
                          fmt::format("pdnsutil failed: {} — {}", run.failure->text(), run.said()),
                          "DNSSEC operation failed");
        }
    }
    (void)api.pdnsRequest("PUT", zonePath(zone) + "/notify");
    return {};
}

}  // namespace tamrel::certdns
