#include <string>
#include <tuple>
#include <vector>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/nft/nft_listing.hpp"
#include "core/systemd/systemctl.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

namespace {

struct toggleRequest {
    bool Enabled = false;
    static constexpr auto fields() { return std::tuple{field("enabled", &toggleRequest::Enabled)}; }
};

}  // namespace

void FirewallHandler::ListRules(http::Context& ctx) const {
    const nft::Call call{.stop = ctx.stopToken()};
    exec::CheckedRun input = nft::listChain({"input"}, true, call);
    if (!input.ok()) {
        logWarn("nft list chain failed", {{"error", input.error()}});
        ctx.envelope(200, Json::array(), nullptr, "OK");
        return;
    }
    std::vector<nft::parsedRule> rules = nft::parseNftTextOutput(input.result.out, "input");
    for (const char* chain : {"output", "forward"}) {
        exec::CheckedRun listed = nft::listChain({chain}, true, call);
        if (!listed.ok()) continue;
        for (nft::parsedRule& rule : nft::parseNftTextOutput(listed.result.out, chain)) {
            rules.push_back(std::move(rule));
        }
    }
    Json data = nullptr;
    if (!rules.empty()) {
        data = Json::array();
        for (const nft::parsedRule& rule : rules) data.push_back(toJson(rule));
    }
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void FirewallHandler::Status(http::Context& ctx) const {
    Json data = Json::object();
    data["active"] = systemd::isActive("nftables");
    data["backend"] = "nftables";
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void FirewallHandler::Toggle(http::Context& ctx) const {
    auto request = ctx.bindJson<toggleRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Invalid request body");
        return;
    }
    const std::string action = request->Enabled ? "start" : "stop";
    exec::CheckedRun run =
        request->Enabled ? systemd::start("nftables") : systemd::stop("nftables");
    if (!run.ok()) {
        logError("systemctl firewall toggle failed",
                 {{"error", run.error()}, {"stderr", run.said()}, {"action", action}});
        ctx.envelope(500, nullptr, fmt::format("systemctl {} nftables: {}", action, run.said()),
                     fmt::format("Failed to {} nftables", action));
        return;
    }
    logInfo("firewall toggled", {{"enabled", request->Enabled}, {"action", action}});
    Json data = Json::object();
    data["enabled"] = request->Enabled;
    ctx.envelope(200, std::move(data), nullptr, fmt::format("Firewall {}ed successfully", action));
}

}  // namespace tamrel::firewall
