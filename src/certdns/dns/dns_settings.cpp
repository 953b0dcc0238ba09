/*
 * Collects the state of the DNS service from systemd and two pdnsutil runs, and answers the
 * settings routes with it or with the stored API access. The summary is read anew for each
 * request, and a failed command does not fail the request.
 */
#include "certdns/dns/dns_settings.hpp"

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"

namespace tamrel::certdns {

namespace {

// What "pdnsutil <argument>" printed, trimmed; a failure is logged and reads as nothing, which
// the overview shows as no zones or no version.
std::string pdnsutilOutput(std::string argument) {
    exec::CheckedRun run = exec::runChecked({"pdnsutil", std::move(argument)});
    if (!run.ok()) {
        logWarn("command failed", {{"error", run.error()}});
        return {};
    }
    return std::string(run.output());
}

}  // namespace

DNSServiceSummary readDNSServiceSummary() {
    DNSServiceSummary summary{.active = systemd::isActive("pdns")};
    std::string zones = pdnsutilOutput("list-all-zones");
    // Empty output is tested apart so that it reads as "0"; otherwise lines are counted,
    // "a.com\nb.com" giving "2".
    summary.zoneCount = zones.empty() ? "0" : std::to_string(text::splitOn(zones, '\n').size());
    auto words = text::splitFields(pdnsutilOutput("--version"), " \t\n\r\v\f");
    // "pdnsutil x.y" gives "x.y"; with no words at all the version stays empty.
    if (words.size() >= 2) {
        summary.version = words[1];
    } else if (words.size() == 1) {
        summary.version = words[0];
    }
    return summary;
}

void DNSSettingsHandler::Get(http::Context& ctx) const {
    ctx.envelope(200, toJson(readDNSServiceSummary()), nullptr, "OK");
}

void DNSSettingsHandler::GetPDNSConfig(http::Context& ctx) const {
    ctx.envelope(200, toJson(PDNSAPIAccess{.url = pdnsAPIURL, .key = pdnsAPIKey}), nullptr, "OK");
}

}  // namespace tamrel::certdns
