#include <string>

#include "core/http/context.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/geoip/geo_block.hpp"
#include "firewall/geoip/known_bots.hpp"

namespace tamrel::firewall {

namespace {

Json appliedData(const GeoApplied& applied) {
    Json data = toJson(applied.state);
    data["cidr_v4"] = applied.counts.v4;
    data["cidr_v6"] = applied.counts.v6;
    return data;
}

}  // namespace

void FirewallHandler::GetGeoBlock(http::Context& ctx) const {
    Json data = toJson(readGeoState());
    Json known = Json::array();
    for (const botSource& bot : knownBotSources()) known.push_back(bot.key);
    data["known_bots"] = std::move(known);
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void FirewallHandler::SetGeoBlock(http::Context& ctx) const {
    auto request = ctx.bindJson<geoBlockRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
        return;
    }
    auto applied = setGeoBlock(*cfg, *request, ctx.peerAddress(), ctx.stopToken());
    if (!applied) {
        ctx.envelope(500, nullptr, applied.error().text(),
                     "GeoIP-Regeln konnten nicht angewendet werden");
        return;
    }
    ctx.envelope(200, appliedData(*applied), nullptr, "OK");
}

void FirewallHandler::RefreshGeoBlock(http::Context& ctx) const {
    auto applied = refreshGeoBlock(*cfg, ctx.stopToken());
    if (!applied) {
        ctx.envelope(500, nullptr, applied.error().text(), "");
        return;
    }
    ctx.envelope(200, appliedData(*applied), nullptr, "OK");
}

}  // namespace tamrel::firewall
