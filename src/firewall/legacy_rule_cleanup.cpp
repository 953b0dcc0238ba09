/*
 * Finds accept rules of earlier generations in the text of the input chain's listing and deletes
 * them by handle. Choosing is a pure function over the listing, and only the cleanup runs nft. A
 * rule with a replacement goes only when that replacement appears in the same listing, so the port
 * does not lose its accept rule.
 */
#include "firewall/legacy_rule_cleanup.hpp"

#include <string>

#include "core/log/log.hpp"
#include "core/nft/nft_run.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/split.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

namespace {

// The quotes are part of the text, so a longer comment that merely contains these words does not
// count.
constexpr std::string_view httpsPanelComment = "\"Panel-UI - tamrel Sitedesk (HTTPS)\"";
constexpr std::string_view agentPortComment = "\"Agent - Interne Kommunikation Controller-Agent\"";

struct LegacyRule {
    std::string_view text;
    // The chain listing must also contain this before the rule goes; empty: no condition.
    std::string_view replacement;
};

constexpr LegacyRule legacyRules[] = {
    {"tcp dport 3000 accept comment \"Panel-UI - tamrel Sitedesk Oberflaeche\"", {}},
    {"tcp dport 3443 accept comment \"Veltrax Panel\"", httpsPanelComment},
    {"tcp dport 50000 accept comment \"Veltrax Agent\"", agentPortComment},
    {"iifname \"lo\" tcp dport 50000 accept comment \"Agent localhost\"", agentPortComment},
};

// Matches the whole line, so a port 3443 rule with a source or a comment is not taken for the bare
// one. The group captures the handle.
const patterns::FixedPattern bareHTTPSPanelAccept(
    R"(^\s*tcp\s+dport\s+3443\s+accept\s+#\s*handle\s+(\d+)\s*$)");

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::vector<long> legacyFirewallHandles(std::string_view chainListing) {
    std::vector<long> handles;
    for (std::string_view line : text::splitOn(chainListing, '\n')) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (long handle = 0; RE2::FullMatch(line, bareHTTPSPanelAccept, &handle)) {
            // The line is finished either way: without the HTTPS panel rule the bare rule stays
            // and the table below is not tried.
            if (contains(chainListing, httpsPanelComment)) handles.push_back(handle);
            continue;
        }
        for (const LegacyRule& rule : legacyRules) {
            if (!contains(line, rule.text)) continue;
            // The replacement is a rule of its own, so it is searched for in the whole listing and
            // not in this line.
            if (!rule.replacement.empty() && !contains(chainListing, rule.replacement)) continue;
            if (long handle = nft::handleOf(line); handle > 0) handles.push_back(handle);
            // One line gives at most one handle, so no rule is deleted twice.
            break;
        }
    }
    return handles;
}

void CleanupLegacyFirewallRules() {
    const nft::Chain input{.name = "input"};
    exec::CheckedRun listed = nft::listChain(input, true);
    if (!listed.ok()) return;
    const std::vector<long> handles = legacyFirewallHandles(listed.result.out);
    if (handles.empty()) return;
    int removed = 0;
    // nft handles do not shift when other rules go, so those from the one listing stay usable
    // throughout. A failed delete only lowers the count.
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        if (nft::deleteRule(input, *it).ok()) ++removed;
    }
    logInfo("hardening: removed legacy firewall rules", {{"removed", removed}});
    if (auto saved = persistRuleset(); !saved) {
        logWarn("hardening: saving the firewall ruleset failed", {{"error", saved.error()}});
    }
}

}  // namespace tamrel::firewall
