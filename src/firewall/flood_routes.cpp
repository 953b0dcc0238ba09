/*
 * Answers the flood-protection routes: reading uses the stored setting alone, while a change goes
 * through setFloodProtection and answers either the setting that returns or a 500 with the error's
 * text.
 */
#include <chrono>

#include "core/http/context.hpp"
#include "firewall/firewall_answers.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/flood_protection.hpp"

namespace tamrel::firewall {

void FirewallHandler::GetFloodProtection(http::Context& ctx) const {
    ctx.envelope(200, toJson(floodSetting(readFloodState())), nullptr, "OK");
}

void FirewallHandler::SetFloodProtection(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<floodProtectionRequest>("Ungültige Anfrage");
    if (!request) return;
    // The deadline is one fixed point in time, so all nft runs of the change share the 30 seconds.
    const FloodContext context{
        .cfg = *cfg,
        .call = {.stop = ctx.stopToken(),
                 .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30)}};
    auto state = setFloodProtection(*request, context);
    if (!state) {
        ctx.envelope(500, nullptr, state.error().text(),
                     "Flood-Protection konnte nicht angewendet werden");
        return;
    }
    ctx.envelope(200, toJson(floodSetting(*state)), nullptr, "OK");
}

}  // namespace tamrel::firewall
