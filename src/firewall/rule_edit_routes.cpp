/*
 * Connects the three rule-editing requests to the change functions: each handler binds the JSON
 * body, passes it on with the settings and the request's stop token, and writes the outcome as the
 * response envelope.
 */
#include "core/http/context.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/rule_changes.hpp"

namespace tamrel::firewall {

namespace {

void answer(http::Context& ctx, RuleChangeOutcome outcome) {
    ctx.envelope(outcome.status, std::move(outcome.data), std::move(outcome.error),
                 outcome.message);
}

// Binds the body into T, or answers 400 and gives nothing.
template <typename T>
std::optional<T> boundBody(http::Context& ctx) {
    auto request = ctx.bindJsonOr400<T>();
    if (!request) return std::nullopt;
    return std::move(*request);
}

}  // namespace

void FirewallHandler::AddRule(http::Context& ctx) const {
    // An empty result means that the 400 has been written, so the handler must not answer again.
    if (auto request = boundBody<addRuleRequest>(ctx)) {
        // cfg is dereferenced here and has to be set before requests arrive. rulesetFile is left
        // at its default.
        answer(ctx, addFirewallRule(std::move(*request), {.cfg = *cfg, .stop = ctx.stopToken()}));
    }
}

void FirewallHandler::UpdateRule(http::Context& ctx) const {
    if (auto request = boundBody<updateRuleRequest>(ctx)) {
        answer(ctx,
               updateFirewallRule(std::move(*request), {.cfg = *cfg, .stop = ctx.stopToken()}));
    }
}

void FirewallHandler::DeleteRule(http::Context& ctx) const {
    if (auto request = boundBody<deleteRuleRequest>(ctx)) {
        answer(ctx, deleteFirewallRule(*request, {.cfg = *cfg, .stop = ctx.stopToken()}));
    }
}

}  // namespace tamrel::firewall
