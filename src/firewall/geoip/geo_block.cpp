/*
 * Turns GeoIP settings, either from a request or from the state file, into one applyGeoBlock call
 * with a time limit. Setting and refreshing share that call but differ around it: setting adds the
 * caller's address, sees to the refresh timer and reads the stored state back, while refreshing
 * works from the stored state alone. Both log a failure and pass the error up.
 */
#include "firewall/geoip/geo_block.hpp"

#include <chrono>
#include <string>

#include "core/log/log.hpp"
#include "firewall/geoip/normalize.hpp"
#include "firewall/geoip/refresh_timer.hpp"

namespace tamrel::firewall {

namespace {

constexpr auto setDeadline = std::chrono::seconds(180);
constexpr auto refreshDeadline = std::chrono::seconds(150);

// The limit starts to run at this call, on the steady clock, so changes to the wall clock neither
// shorten nor stretch it.
nft::Call boundedCall(std::stop_token stop, std::chrono::seconds limit) {
    return {.stop = std::move(stop), .deadline = std::chrono::steady_clock::now() + limit};
}

}  // namespace

Result<GeoApplied> setGeoBlock(const Config& cfg, const geoBlockRequest& request,
                               std::string_view caller, std::stop_token stop,
                               const GeoFiles& files) {
    GeoApplyRequest apply{.countries = normalizeCountries(request.Countries),
                          .allowIPs = request.AllowIPs,
                          .allowACME = request.AllowACME.value_or(true),
                          .mode = request.Mode,
                          .bots = request.Bots,
                          .customBots = request.CustomBots};
    if (!caller.empty() && !isLoopbackIP(caller)) apply.allowIPs.emplace_back(caller);

    auto counts = applyGeoBlock(cfg, boundedCall(std::move(stop), setDeadline), apply, files);
    if (!counts) {
        logError("geoip apply failed", {{"error", counts.error()}});
        return std::unexpected(counts.error());
    }
    // Reached only after a successful apply, so a failed one leaves the timer alone.
    ensureGeoRefreshTimer(cfg, files.refreshService, files.refreshTimer);
    // Mode, bots and allow list in the answer come from the state file, not from the request; the
    // countries are then replaced by the normalised ones just applied.
    geoState stored = readGeoState(files.stateFile);
    stored.Countries = apply.countries;
    logInfo("geoip applied", {{"mode", stored.Mode},
                              {"countries", dumpJson(stored.Countries)},
                              {"bots", dumpJson(stored.Bots)},
                              {"cidr_v4", counts->v4},
                              {"cidr_v6", counts->v6}});
    return GeoApplied{.state = std::move(stored), .counts = *counts};
}

Result<GeoApplied> refreshGeoBlock(const Config& cfg, std::stop_token stop, const GeoFiles& files) {
    geoState stored = readGeoState(files.stateFile);
    // The countries are normalised for the apply only; `stored` keeps them as read, and that is
    // what the answer carries.
    const GeoApplyRequest apply{.countries = normalizeCountries(stored.Countries),
                                .allowIPs = stored.AllowIPs,
                                .allowACME = stored.AllowACME,
                                .mode = stored.Mode,
                                .bots = stored.Bots,
                                .customBots = stored.CustomBots};
    auto counts = applyGeoBlock(cfg, boundedCall(std::move(stop), refreshDeadline), apply, files);
    if (!counts) {
        logError("geoip refresh failed", {{"error", counts.error()}});
        return std::unexpected(counts.error());
    }
    return GeoApplied{.state = std::move(stored), .counts = *counts};
}

}  // namespace tamrel::firewall
