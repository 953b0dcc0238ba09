/*
 * Applies one rule change to the live nftables ruleset and then saves the ruleset. Add and update
 * share a path: the request is normalised and checked, turned into nft argument vectors and run as
 * one script; update then deletes the old rule before the save. Delete has its own short checks
 * and needs no script. The helpers report failure as a finished RuleChangeOutcome that the caller
 * returns unchanged, and an empty optional means go on.
 */
#include "firewall/rule_changes.hpp"

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/tables.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::firewall {

namespace {

RuleChangeOutcome refusal(int status, std::string error, std::string message) {
    return {.status = status, .error = std::move(error), .message = std::move(message)};
}

// The rule as the edit routes answer it: the normalised rule with its first port (0 for none) and
// the comment as it was sent.
struct RuleAnswer {
    std::string chain;
    std::string protocol;
    long long port = 0;
    std::string action;
    std::string source;
    std::string comment;

    static constexpr auto fields() {
        using A = RuleAnswer;
        return std::tuple{field("chain", &A::chain),   field("protocol", &A::protocol),
                          field("port", &A::port),     field("action", &A::action),
                          field("source", &A::source), field("comment", &A::comment)};
    }
};

// Needs the request after validateRuleFields, because only then does Ports also hold a lone
// "port": a request with port 443 and no ports answers 443, one with ports 80 and 443 answers 80.
RuleAnswer ruleAnswer(const addRuleRequest& r, std::string_view sentComment) {
    return {.chain = r.Chain,
            .protocol = r.Protocol,
            .port = r.Ports.empty() ? 0 : r.Ports.front(),
            .action = r.Action,
            .source = r.Source,
            .comment = std::string(sentComment)};
}

// Each vector becomes one line with its words between single blanks, so a port set such as "{ 80,
// 443 }", which is one argument, is written as it stands. Nothing is quoted or escaped here;
// buildRuleArgSets has to deliver words that are valid nft text, including the quotes around the
// comment.
std::string scriptOf(const RuleArgSets& sets) {
    std::string script;
    for (const std::vector<std::string>& args : sets.vectors) {
        for (size_t i = 0; i < args.size(); ++i) script += (i ? " " : "") + args[i];
        script += '\n';
    }
    return script;
}

// The commands of a checked rule; the refusal when its source is bad.
std::expected<RuleArgSets, RuleChangeOutcome> ruleCommands(const addRuleRequest& r) {
    auto sets = buildRuleArgSets(r.Chain, r.Protocol, r.Ports, r.Action, r.Source, r.Comment);
    if (!sets) {
        // buildRuleArgSets fails only on a source entry, so the error is the client's and answers
        // 400.
        return std::unexpected(
            refusal(400, "invalid source",
                    "Source must be a valid IP address or CIDR: " + sets.error().text()));
    }
    return *sets;
}

// Sets the base up and puts every vector of the rule in place in one transaction; the 500
// refusal on failure.
std::optional<RuleChangeOutcome> putRuleInPlace(const RuleChangeContext& context,
                                                const nft::Call& call, const RuleArgSets& sets,
                                                std::string_view failedLog,
                                                std::string_view failedMessage) {
    // The script names table inet filter and one of its chains, so these have to exist before it
    // runs.
    if (auto base = ensureNftablesBase(context.cfg, call); !base) {
        return refusal(500, base.error().text(), "nftables konnte nicht initialisiert werden");
    }
    const std::string script = scriptOf(sets);
    exec::CheckedRun applied = nft::runScript(script, call);
    if (!applied.ok()) {
        logError(failedLog,
                 {{"error", applied.error()}, {"stderr", applied.said()}, {"args", script}});
        return refusal(500, fmt::format("nft add rule: {}", applied.said()),
                       std::string(failedMessage));
    }
    return std::nullopt;
}

// Saves the ruleset after a change that is live; a failed save answers 200 with its error.
// `change` names the change in the log ("add"), `done` in the answer ("added").
std::optional<RuleChangeOutcome> saveAfter(const RuleChangeContext& context, const nft::Call& call,
                                           std::string_view change, std::string_view done) {
    auto saved = persistRuleset(call, context.rulesetFile);
    if (saved) return std::nullopt;
    logError(fmt::format("failed to persist nftables ruleset after {}", change),
             {{"error", saved.error()}});
    // The change is live and is not rolled back, so the status stays 200. The data stays null: the
    // client gets the error text instead of the rule.
    return refusal(200,
                   fmt::format("rule {} but failed to persist: {}", done, saved.error().text()),
                   fmt::format("Rule {} but persistence failed", done));
}

}  // namespace

RuleChangeOutcome addFirewallRule(addRuleRequest request, const RuleChangeContext& context) {
    addRuleRequest& r = request;
    // This text goes into the answer; the nft command gets the filtered form that buildRuleArgSets
    // makes of it.
    const std::string sentComment = r.Comment;
    if (std::string refused = validateRuleFields(r); !refused.empty()) {
        return refusal(400, "invalid rule", refused);
    }
    // Has to follow the validation, since the builder compares lower-case actions and reads only
    // Ports: an unnormalised "DROP" would get the verb "add", and a lone "port" would be missing
    // from the command.
    auto sets = ruleCommands(r);
    if (!sets) return sets.error();
    // The same call options serve the rule change and the save, so the request's stop token
    // reaches both.
    const nft::Call call{.stop = context.stop};
    if (auto failed = putRuleInPlace(context, call, *sets, "nft add rule failed",
                                     "Failed to add firewall rule")) {
        return *failed;
    }
    const RuleAnswer added = ruleAnswer(r, sentComment);
    if (auto unsaved = saveAfter(context, call, "add", "added")) return *unsaved;
    logInfo("firewall rule added", {{"chain", r.Chain},
                                    {"protocol", r.Protocol},
                                    {"port", added.port},
                                    {"action", r.Action},
                                    {"source", r.Source}});
    return {.status = 201, .data = toJson(added), .message = "Firewall rule added successfully"};
}

RuleChangeOutcome updateFirewallRule(updateRuleRequest request, const RuleChangeContext& context) {
    updateRuleRequest& r = request;
    const std::string sentComment = r.Comment;
    if (std::string refused = validateRuleFields(r); !refused.empty()) {
        return refusal(400, "invalid rule", refused);
    }
    // Checked before nft is touched, because the new rule goes live before the old handle is used;
    // a negative handle found only then would leave both rules in the chain. Zero passes.
    if (r.Handle < 0) {
        return refusal(400, "invalid handle", "Handle must be a non-negative integer");
    }
    auto sets = ruleCommands(r);
    if (!sets) return sets.error();
    const nft::Call call{.stop = context.stop};
    // The new rule goes in before the old one is deleted. A failure here leaves the old rule in
    // force, and a success means that both stand for a moment instead of neither.
    if (auto failed = putRuleInPlace(context, call, *sets, "nft add rule failed during update",
                                     "Failed to update firewall rule")) {
        return *failed;
    }
    // The handle is deleted from the chain of the new rule, so the old rule has to stand in that
    // same chain.
    exec::CheckedRun deleted = nft::deleteRule({r.Chain}, r.Handle, call);
    if (!deleted.ok()) {
        logError("nft delete old rule failed during update", {{"error", deleted.error()},
                                                              {"stderr", deleted.said()},
                                                              {"chain", r.Chain},
                                                              {"handle", r.Handle}});
        // Both rules are live at this point, and the return comes before the save.
        return refusal(500, fmt::format("nft delete rule: {}", deleted.said()),
                       "New rule added, but the old rule could not be removed");
    }
    const RuleAnswer updated = ruleAnswer(r, sentComment);
    if (auto unsaved = saveAfter(context, call, "update", "updated")) return *unsaved;
    logInfo("firewall rule updated", {{"chain", r.Chain},
                                      {"old_handle", r.Handle},
                                      {"protocol", r.Protocol},
                                      {"port", updated.port},
                                      {"action", r.Action},
                                      {"source", r.Source}});
    return {
        .status = 200, .data = toJson(updated), .message = "Firewall rule updated successfully"};
}

RuleChangeOutcome deleteFirewallRule(const deleteRuleRequest& request,
                                     const RuleChangeContext& context) {
    // This request does not pass through validateRuleFields, so the chain is lower-cased here:
    // "INPUT" becomes "input" for the lookup, the nft command and the log.
    const std::string chain = text::toLowerAscii(request.Chain);
    if (!nftRuleChains.contains(chain)) {
        return refusal(400, "invalid chain", "Chain must be one of: input, output, forward");
    }
    if (request.Handle < 0) {
        return refusal(400, "invalid handle", "Handle must be a non-negative integer");
    }
    const nft::Call call{.stop = context.stop};
    exec::CheckedRun deleted = nft::deleteRule({chain}, request.Handle, call);
    // A deletion that nft refuses, for instance for a handle it does not know, changes nothing, so
    // there is nothing to save.
    if (!deleted.ok()) {
        logError("nft delete rule failed", {{"error", deleted.error()},
                                            {"stderr", deleted.said()},
                                            {"chain", chain},
                                            {"handle", request.Handle}});
        return refusal(500, fmt::format("nft delete rule: {}", deleted.said()),
                       "Failed to delete firewall rule");
    }
    if (auto unsaved = saveAfter(context, call, "delete", "deleted")) return *unsaved;
    logInfo("firewall rule deleted", {{"chain", chain}, {"handle", request.Handle}});
    return {.status = 200, .message = "Firewall rule deleted successfully"};
}

}  // namespace tamrel::firewall
