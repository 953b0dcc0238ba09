#include "certdns/dns/dns_settings.hpp"

#include "core/exec/run_command.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"

namespace tamrel::certdns {

void DNSSettingsHandler::Get(http::Context& ctx) const {
    bool active = systemd::isActive("pdns");
    std::string zones = runCommandOutput("pdnsutil", {"list-all-zones"});
    std::string zoneCount = zones.empty() ? "0" : std::to_string(text::splitOn(zones, '\n').size());
    std::string version;
    auto words = text::splitFields(runCommandOutput("pdnsutil", {"--version"}), " \t\n\r\v\f");
    if (words.size() >= 2) {
        version = words[1];
    } else if (words.size() == 1) {
        version = words[0];
    }
    ctx.envelope(200,
                 Json{{"service_active", active}, {"zone_count", zoneCount}, {"version", version}},
                 nullptr, "OK");
}

void DNSSettingsHandler::GetPDNSConfig(http::Context& ctx) const {
    ctx.envelope(200, Json{{"pdns_api_url", pdnsAPIURL}, {"pdns_api_key", pdnsAPIKey}}, nullptr,
                 "OK");
}

}  // namespace tamrel::certdns
