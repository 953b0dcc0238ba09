/*
 * Handles the request that switches the inbound whitelist: it binds the body, leaves checks,
 * locking and rollback to applyMailInboundWhitelist, and turns a refusal into the reply.
 */
#include "mailsvc/inbound/inbound_whitelist.hpp"

#include "core/http/context.hpp"
#include "mailsvc/inbound/whitelist_switch.hpp"

namespace tamrel::mailsvc::inbound {

void SystemHandler::ApplyMailInboundWhitelist(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<mailInboundWhitelistRequest>("");
    if (!req) return;
    // The request's stop token travels down to the postmap and postconf runs.
    if (auto applied = applyMailInboundWhitelist(*req, ctx.stopToken()); !applied) {
        return answerRefusal(ctx, applied.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Einlieferungs-Whitelist aktualisiert");
}

}  // namespace tamrel::mailsvc::inbound
