#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/tables.hpp"
#include "core/text/ascii.hpp"
#include "firewall/firewall_handler.hpp"
#include "firewall/nft_base.hpp"
#include "firewall/rule_request.hpp"

namespace tamrel::firewall {

namespace {

// What an edit route answers on success and logs.
Json ruleData(const addRuleRequest& r, std::string_view sentComment) {
    Json data = Json::object();
    data["chain"] = r.Chain;
    data["protocol"] = r.Protocol;
    data["port"] = r.Ports.empty() ? 0 : r.Ports.front();
    data["action"] = r.Action;
    data["source"] = r.Source;
    data["comment"] = sentComment;
    return data;
}

std::string scriptOf(const RuleArgSets& sets) {
    std::string script;
    for (const std::vector<std::string>& args : sets.vectors) {
        for (size_t i = 0; i < args.size(); ++i) script += (i ? " " : "") + args[i];
        script += '\n';
    }
    return script;
}

// Builds the rule's commands, answering 400 for a bad source.
std::optional<RuleArgSets> ruleCommands(http::Context& ctx, const addRuleRequest& r) {
    auto sets = buildRuleArgSets(r.Chain, r.Protocol, r.Ports, r.Action, r.Source, r.Comment);
    if (!sets) {
        ctx.envelope(400, nullptr, "invalid source",
                     "Source must be a valid IP address or CIDR: " + sets.error().text());
        return std::nullopt;
    }
    return *sets;
}

// Sets the base up and puts every vector of the rule in place in one transaction, so a rule that
// fails for one address family leaves nothing of it behind. Answers 500 and gives false on
// failure.
bool applyRule(http::Context& ctx, const Config& cfg, const nft::Call& call,
               const RuleArgSets& sets, std::string_view failedLog,
               std::string_view failedMessage) {
    if (auto base = ensureNftablesBase(cfg, call); !base) {
        ctx.envelope(500, nullptr, base.error().text(),
                     "nftables konnte nicht initialisiert werden");
        return false;
    }
    const std::string script = scriptOf(sets);
    exec::CheckedRun applied = nft::runScript(script, call);
    if (!applied.ok()) {
        logError(failedLog,
                 {{"error", applied.error()}, {"stderr", applied.said()}, {"args", script}});
        ctx.envelope(500, nullptr, fmt::format("nft add rule: {}", applied.said()), failedMessage);
        return false;
    }
    return true;
}

}  // namespace

void FirewallHandler::AddRule(http::Context& ctx) const {
    auto request = ctx.bindJson<addRuleRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Invalid request body");
        return;
    }
    addRuleRequest& r = *request;
    const std::string sentComment = r.Comment;
    if (std::string refused = validateRuleFields(r); !refused.empty()) {
        ctx.envelope(400, nullptr, "invalid rule", refused);
        return;
    }
    auto sets = ruleCommands(ctx, r);
    if (!sets) return;
    const nft::Call call{.stop = ctx.stopToken()};
    if (!applyRule(ctx, *cfg, call, *sets, "nft add rule failed", "Failed to add firewall rule")) {
        return;
    }
    Json data = ruleData(r, sentComment);
    if (auto saved = persistRuleset(call); !saved) {
        logError("failed to persist nftables ruleset after add", {{"error", saved.error()}});
        ctx.envelope(200, nullptr, "rule added but failed to persist: " + saved.error().text(),
                     "Rule added but persistence failed");
        return;
    }
    logInfo("firewall rule added", {{"chain", r.Chain},
                                    {"protocol", r.Protocol},
                                    {"port", data["port"].get<long long>()},
                                    {"action", r.Action},
                                    {"source", r.Source}});
    ctx.envelope(201, std::move(data), nullptr, "Firewall rule added successfully");
}

void FirewallHandler::UpdateRule(http::Context& ctx) const {
    auto request = ctx.bindJson<updateRuleRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Invalid request body");
        return;
    }
    updateRuleRequest& r = *request;
    const std::string sentComment = r.Comment;
    if (std::string refused = validateRuleFields(r); !refused.empty()) {
        ctx.envelope(400, nullptr, "invalid rule", refused);
        return;
    }
    if (r.Handle < 0) {
        ctx.envelope(400, nullptr, "invalid handle", "Handle must be a non-negative integer");
        return;
    }
    auto sets = ruleCommands(ctx, r);
    if (!sets) return;
    const nft::Call call{.stop = ctx.stopToken()};
    if (!applyRule(ctx, *cfg, call, *sets, "nft add rule failed during update",
                   "Failed to update firewall rule")) {
        return;
    }
    exec::CheckedRun deleted = nft::deleteRule({r.Chain}, r.Handle, call);
    if (!deleted.ok()) {
        logError("nft delete old rule failed during update", {{"error", deleted.error()},
                                                              {"stderr", deleted.said()},
                                                              {"chain", r.Chain},
                                                              {"handle", r.Handle}});
        ctx.envelope(500, nullptr, fmt::format("nft delete rule: {}", deleted.said()),
                     "New rule added, but the old rule could not be removed");
        return;
    }
    Json data = ruleData(r, sentComment);
    if (auto saved = persistRuleset(call); !saved) {
        logError("failed to persist nftables ruleset after update", {{"error", saved.error()}});
        ctx.envelope(200, nullptr, "rule updated but failed to persist: " + saved.error().text(),
                     "Rule updated but persistence failed");
        return;
    }
    logInfo("firewall rule updated", {{"chain", r.Chain},
                                      {"old_handle", r.Handle},
                                      {"protocol", r.Protocol},
                                      {"port", data["port"].get<long long>()},
                                      {"action", r.Action},
                                      {"source", r.Source}});
    ctx.envelope(200, std::move(data), nullptr, "Firewall rule updated successfully");
}

void FirewallHandler::DeleteRule(http::Context& ctx) const {
    auto request = ctx.bindJson<deleteRuleRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Invalid request body");
        return;
    }
    const std::string chain = text::toLowerAscii(request->Chain);
    if (!nftRuleChains.contains(chain)) {
        ctx.envelope(400, nullptr, "invalid chain", "Chain must be one of: input, output, forward");
        return;
    }
    if (request->Handle < 0) {
        ctx.envelope(400, nullptr, "invalid handle", "Handle must be a non-negative integer");
        return;
    }
    const nft::Call call{.stop = ctx.stopToken()};
    exec::CheckedRun deleted = nft::deleteRule({chain}, request->Handle, call);
    if (!deleted.ok()) {
        logError("nft delete rule failed", {{"error", deleted.error()},
                                            {"stderr", deleted.said()},
                                            {"chain", chain},
                                            {"handle", request->Handle}});
        ctx.envelope(500, nullptr, fmt::format("nft delete rule: {}", deleted.said()),
                     "Failed to delete firewall rule");
        return;
    }
    if (auto saved = persistRuleset(call); !saved) {
        logError("failed to persist nftables ruleset after delete", {{"error", saved.error()}});
        ctx.envelope(200, nullptr, "rule deleted but failed to persist: " + saved.error().text(),
                     "Rule deleted but persistence failed");
        return;
    }
    logInfo("firewall rule deleted", {{"chain", chain}, {"handle", request->Handle}});
    ctx.envelope(200, nullptr, nullptr, "Firewall rule deleted successfully");
}

}  // namespace tamrel::firewall
