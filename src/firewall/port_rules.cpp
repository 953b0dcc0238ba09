/*
 * Adds and deletes single accept rules of the input chain by searching nft's listing for their
 * match text and deleting by handle. reconcileAgentPortRule brings the agent's port to one wanted
 * form, while the other two functions open and close a given port. In all three the input texts
 * are checked first, then the chain is listed and changed, and the ruleset is saved last. Only
 * addFirewallPortRule sets up the base chains; the others need the input chain to exist.
 */
#include "firewall/port_rules.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "core/nft/nft_values.hpp"
#include "core/text/split.hpp"
#include "firewall/default_rules.hpp"

namespace tamrel::firewall {

namespace {

// `wanted` tells whether the rule's source limit is the requested one; the others are stale and
// get deleted.
struct AgentRule {
    long handle;
    bool wanted;
};

std::unexpected<Error> listFailed(const exec::CheckedRun& run) {
    return wrap("nft list chain", run.error());
}

// The agent rules of the input chain with their handles.
Result<std::vector<AgentRule>> listAgentRules(const std::string& port, const std::string& source) {
    exec::CheckedRun listed = nft::listChain({"input"}, true);
    if (!listed.ok()) return listFailed(listed);
    const std::string match = "dport " + port;
    const std::string saddr = "saddr " + source + " ";
    std::vector<AgentRule> rules;
    for (std::string_view line : text::splitOn(listed.result.out, '\n')) {
        if (line.find(match) == std::string_view::npos ||
            line.find("accept") == std::string_view::npos) {
            continue;
        }
        // "dport 50000" must not match "dport 500001"; a range "50000-50010" still counts.
        const size_t after = line.find(match) + match.size();
        if (after < line.size() && line[after] >= '0' && line[after] <= '9') continue;
        const long handle = nft::handleOf(line);
        // Without a handle a rule cannot be deleted, so it is not collected.
        if (handle <= 0) continue;
        const bool wanted = source.empty() ? line.find("saddr ") == std::string_view::npos
                                           : line.find(saddr) != std::string_view::npos;
        rules.push_back({handle, wanted});
    }
    return rules;
}

}  // namespace

Result<bool> reconcileAgentPortRule(const Config& cfg, std::string_view requested,
                                    const std::string& rulesetFile) {
    auto port = nft::nftPort(cfg.agentPort);
    if (!port) return std::unexpected(port.error());
    std::string source;
    if (!requested.empty()) {
        auto checked = nft::nftSource(requested);
        if (!checked) return std::unexpected(checked.error());
        source = *checked;
    }
    auto before = listAgentRules(*port, source);
    if (!before) return std::unexpected(before.error());

    bool changed = false;
    // An existing wanted rule is kept, so repeated calls do not pile up copies.
    if (std::ranges::none_of(*before, &AgentRule::wanted)) {
        std::vector<std::string> args = {"add", "rule", "inet", "filter", "input"};
        if (!source.empty()) {
            args.insert(args.end(), {std::string(nft::sourceFamilyWord(source)), "saddr", source});
        }
        args.insert(args.end(), {"tcp", "dport", *port, "accept", "comment",
                                 nft::quotedComment(agentRuleComment)});
        exec::CheckedRun added = nft::run(std::move(args));
        if (!added.ok()) {
            return std::unexpected(added.errorAs("nft add agent rule"));
        }
        changed = true;
    }

    // Listed again after the add, so the deletes work from the chain's current handles. A failure
    // here returns an error although the new rule may already be live and unsaved.
    auto after = listAgentRules(*port, source);
    if (!after) return std::unexpected(after.error());
    for (const AgentRule& rule : *after) {
        if (rule.wanted) continue;
        // A failed delete leaves that stale rule in place and does not stop the others; `changed`
        // records successes only.
        exec::CheckedRun deleted = nft::deleteRule({"input"}, rule.handle);
        if (deleted.ok()) {
            changed = true;
        } else {
            logWarn(
                "reconcileAgentPortRule: delete stale rule failed",
                {{"handle", rule.handle}, {"error", deleted.error()}, {"output", deleted.said()}});
        }
    }
    // The live rules are already changed, so a failed save affects only the boot file and not the
    // result.
    if (changed) (void)persistRuleset({}, rulesetFile);
    return changed;
}

Result<void> addFirewallPortRule(const Config& cfg, const nft::Call& call, std::string_view text,
                                 std::string_view comment) {
    auto port = nft::nftPort(text);
    if (!port) return std::unexpected(port.error());
    if (auto ok = nft::checkNftComment(comment); !ok) return ok;
    // Comes after both checks, so a refused port or comment does not touch the firewall. It comes
    // before the listing, which needs the input chain.
    if (auto base = ensureNftablesBase(cfg, call); !base) {
        return wrap("ensure nftables base", base.error());
    }
    exec::CheckedRun listed = nft::listChain({"input"}, false, call);
    if (!listed.ok()) return listFailed(listed);
    // The word after the port acts as its end: "dport 443 accept" is not found in "dport 4430
    // accept". A rule limited to one source also counts as present, and then nothing is added or
    // saved.
    if (listed.result.out.find("dport " + *port + " accept") != std::string::npos) return {};
    exec::CheckedRun added = nft::run({"add", "rule", "inet", "filter", "input", "tcp", "dport",
                                       *port, "accept", "comment", nft::quotedComment(comment)},
                                      call);
    if (!added.ok()) {
        return std::unexpected(added.errorAs("nft add rule"));
    }
    // A save error is returned although the rule is already live.
    return persistRuleset(call);
}

Result<void> removeFirewallPortRule(const nft::Call& call, std::string_view text) {
    auto port = nft::nftPort(text);
    if (!port) return std::unexpected(port.error());
    exec::CheckedRun listed = nft::listChain({"input"}, true, call);
    if (!listed.ok()) return listFailed(listed);
    // Only the same port text matches: closing 8005 leaves a rule for 8000-8010 alone.
    const std::string match = "dport " + *port + " accept";
    std::vector<long> handles;
    for (std::string_view line : text::splitOn(listed.result.out, '\n')) {
        if (line.find(match) == std::string_view::npos) continue;
        if (long handle = nft::handleOf(line); handle >= 1) handles.push_back(handle);
    }
    if (handles.empty()) return {};
    // All handles come from one listing, and a failed delete does not stop the rest. The result is
    // then that of the save, so failed deletes show up only in the log.
    for (long handle : handles) {
        exec::CheckedRun deleted = nft::deleteRule({"input"}, handle, call);
        if (!deleted.ok()) {
            logWarn("removeFirewallPortRule: delete rule failed", {{"handle", handle},
                                                                   {"port", *port},
                                                                   {"error", deleted.error()},
                                                                   {"output", deleted.said()}});
        }
    }
    return persistRuleset(call);
}

}  // namespace tamrel::firewall
