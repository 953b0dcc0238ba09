/*
 * Answers the requests that list the rules, report whether the firewall is active and switch it on
 * or off. The handlers hold no firewall state: each request asks nft or the switch functions anew
 * and wraps the result in the common envelope.
 */
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "firewall/firewall_answers.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/firewall_switch.hpp"
#include "firewall/rule_listing.hpp"

namespace tamrel::firewall {

namespace {

struct toggleRequest {
    bool Enabled = false;
    static constexpr auto fields() { return std::tuple{field("enabled", &toggleRequest::Enabled)}; }
};

}  // namespace

void FirewallHandler::ListRules(http::Context& ctx) const {
    auto rules = listFirewallRules(ctx.stopToken());
    if (!rules) {
        logWarn("nft list chain failed", {{"error", rules.error()}});
        // A failed listing is logged but still answers 200, with an empty array.
        ctx.envelope(200, Json::array(), nullptr, "OK");
        return;
    }
    // A listing that succeeds without rules answers null, not an empty array, so a client has to
    // accept both forms.
    Json data = nullptr;
    if (!rules->empty()) {
        data = Json::array();
        for (const nft::parsedRule& rule : *rules) data.push_back(toJson(rule));
    }
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void FirewallHandler::Status(http::Context& ctx) const {
    ctx.envelope(200, toJson(FirewallStatus{.active = firewallActive()}), nullptr, "OK");
}

void FirewallHandler::Toggle(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<toggleRequest>();
    // The binding has already answered 400 at this point.
    if (!request) return;
    const std::string action = request->Enabled ? "start" : "stop";
    // The switch runs before anything is answered, so a failure can still become a 500 with its
    // error text.
    if (auto switched = switchFirewall(request->Enabled); !switched) {
        ctx.envelope(500, nullptr, switched.error().text(),
                     fmt::format("Failed to {} nftables", action));
        return;
    }
    ctx.envelope(200, toJson(FirewallSwitched{.enabled = request->Enabled}), nullptr,
                 fmt::format("Firewall {}ed successfully", action));
}

}  // namespace tamrel::firewall
