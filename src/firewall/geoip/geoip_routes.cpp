/*
 * Answers the GeoIP routes: reading the settings, applying new ones and refreshing the stored
 * ones. The two changing routes pass the request's stop token down and turn a failed apply into a
 * 500 with its error text.
 */
#include <string>

#include "core/http/context.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/geoip/geo_answers.hpp"
#include "firewall/geoip/geo_block.hpp"
#include "firewall/geoip/known_bots.hpp"

namespace tamrel::firewall {

void FirewallHandler::GetGeoBlock(http::Context& ctx) const {
    GeoSettingsAnswer answer{.state = readGeoState()};
    for (const botSource& bot : knownBotSources()) answer.knownBots.emplace_back(bot.key);
    ctx.envelope(200, toJson(answer), nullptr, "OK");
}

void FirewallHandler::SetGeoBlock(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<geoBlockRequest>("Ungültige Anfrage");
    // Without a decoded body nothing is applied, and the handler adds no answer of its own.
    if (!request) return;
    // The peer address goes along so that setGeoBlock can put it on the allow list.
    auto applied = setGeoBlock(*cfg, *request, ctx.peerAddress(), ctx.stopToken());
    if (!applied) {
        ctx.envelope(500, nullptr, applied.error().text(),
                     "GeoIP-Regeln konnten nicht angewendet werden");
        return;
    }
    ctx.envelope(200, toJson(geoAppliedAnswer(*applied)), nullptr, "OK");
}

void FirewallHandler::RefreshGeoBlock(http::Context& ctx) const {
    // Takes no body: the settings come from the state file alone.
    auto applied = refreshGeoBlock(*cfg, ctx.stopToken());
    if (!applied) {
        ctx.envelope(500, nullptr, applied.error().text(), "");
        return;
    }
    ctx.envelope(200, toJson(geoAppliedAnswer(*applied)), nullptr, "OK");
}

}  // namespace tamrel::firewall
