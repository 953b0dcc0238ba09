#include <chrono>
#include <string>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/geoip/apply_geoblock.hpp"
#include "firewall/geoip/known_bots.hpp"
#include "firewall/geoip/normalize.hpp"
#include "firewall/geoip/refresh_timer.hpp"

namespace tamrel::firewall {

namespace {

constexpr auto postDeadline = std::chrono::seconds(180);
constexpr auto refreshDeadline = std::chrono::seconds(150);

nft::Call deadlineCall(const http::Context& ctx, std::chrono::seconds limit) {
    return {.stop = ctx.stopToken(), .deadline = std::chrono::steady_clock::now() + limit};
}

Json stateData(const geoState& state) {
    return toJson(state);
}

Json appliedData(const geoState& state, const GeoCounts& counts) {
    Json data = stateData(state);
    data["cidr_v4"] = counts.v4;
    data["cidr_v6"] = counts.v6;
    return data;
}

}  // namespace

void FirewallHandler::GetGeoBlock(http::Context& ctx) const {
    Json data = stateData(readGeoState());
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
    GeoApplyRequest apply{.countries = normalizeCountries(request->Countries),
                          .allowIPs = request->AllowIPs,
                          .allowACME = request->AllowACME.value_or(true),
                          .mode = request->Mode,
                          .bots = request->Bots,
                          .customBots = request->CustomBots};
    // The caller keeps its way in whatever countries it shuts out.
    const std::string peer(ctx.peerAddress());
    if (!peer.empty() && !isLoopbackIP(peer)) apply.allowIPs.push_back(peer);

    auto counts = applyGeoBlock(*cfg, deadlineCall(ctx, postDeadline), apply);
    if (!counts) {
        logError("geoip apply failed", {{"error", counts.error()}});
        ctx.envelope(500, nullptr, counts.error().text(),
                     "GeoIP-Regeln konnten nicht angewendet werden");
        return;
    }
    ensureGeoRefreshTimer(*cfg);
    geoState stored = readGeoState();
    stored.Countries = apply.countries;
    logInfo("geoip applied", {{"mode", stored.Mode},
                              {"countries", dumpJson(stored.Countries)},
                              {"bots", dumpJson(stored.Bots)},
                              {"cidr_v4", counts->v4},
                              {"cidr_v6", counts->v6}});
    ctx.envelope(200, appliedData(stored, *counts), nullptr, "OK");
}

void FirewallHandler::RefreshGeoBlock(http::Context& ctx) const {
    const geoState stored = readGeoState();
    GeoApplyRequest apply{.countries = normalizeCountries(stored.Countries),
                          .allowIPs = stored.AllowIPs,
                          .allowACME = stored.AllowACME,
                          .mode = stored.Mode,
                          .bots = stored.Bots,
                          .customBots = stored.CustomBots};
    auto counts = applyGeoBlock(*cfg, deadlineCall(ctx, refreshDeadline), apply);
    if (!counts) {
        logError("geoip refresh failed", {{"error", counts.error()}});
        ctx.envelope(500, nullptr, counts.error().text(), "");
        return;
    }
    ctx.envelope(200, appliedData(stored, *counts), nullptr, "OK");
}

}  // namespace tamrel::firewall
