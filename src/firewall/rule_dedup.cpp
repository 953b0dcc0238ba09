/*
 * Finds rules that stand more than once in a chain of table inet filter and deletes the extra
 * copies. duplicateRuleDeletions is a pure text pass: it follows the braces of the listing to know
 * the current table and chain, and remembers each rule text it has met. dedupNftablesRules feeds
 * it the live listing, deletes by handle and saves.
 */
#include "firewall/rule_dedup.hpp"

#include <set>
#include <tuple>

#include "core/log/log.hpp"
#include "core/nft/nft_run.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

namespace {

const patterns::FixedPattern dedupTableOpen(R"(^table\s+(\S+)\s+(\S+)\s*\{)");
const patterns::FixedPattern dedupChainOpen(R"(^chain\s+(\S+)\s*\{)");
const patterns::FixedPattern dedupHandleComment(R"(#\s*handle\s+(\d+)\s*$)");

// What identifies a rule's content: family, table, chain and text.
using RuleKey = std::tuple<std::string, std::string, std::string, std::string>;

}  // namespace

std::vector<RuleDeletion> duplicateRuleDeletions(std::string_view rulesetListing) {
    std::vector<RuleDeletion> deletions;
    std::set<RuleKey> seen;
    // Open braces so far: 1 inside a table, 2 inside a chain or another block of the table.
    int depth = 0;
    std::string family, table, chain;
    for (std::string_view raw : text::splitOn(rulesetListing, '\n')) {
        const std::string_view line = text::trimSpace(raw);
        // With -a an opening line ends in a handle comment, as in "chain input { # handle 1", so
        // the brace need not come last. A rule with a set, "tcp dport { 80, 443 } accept", meets
        // neither test.
        if (line.ends_with("{") || line.find("{ #") != std::string_view::npos) {
            ++depth;
            if (RE2::PartialMatch(line, dedupTableOpen, &family, &table)) {
                chain.clear();
            } else {
                // When the line opens some other block the pattern does not match and chain keeps
                // its value.
                RE2::PartialMatch(line, dedupChainOpen, &chain);
            }
            continue;
        }
        if (line == "}") {
            // The names are cleared by the depth before the decrement: the brace at depth 2 ends
            // the chain, the one at depth 1 the table.
            if (depth == 1) family.clear(), table.clear();
            if (depth == 2) chain.clear();
            --depth;
            continue;
        }
        if (chain.empty() || family != "inet" || table != "filter") continue;
        long handle = 0;
        std::string ruleText(line);
        if (!RE2::Replace(&ruleText, dedupHandleComment, "")) continue;
        // Read from the untouched line, since Replace has already cut the handle out of ruleText.
        RE2::PartialMatch(line, dedupHandleComment, &handle);
        ruleText = std::string(text::trimSpace(ruleText));
        // A line starting with "type " is the chain's hook declaration, not a rule.
        if (ruleText.starts_with("type ")) continue;
        // The insert fails for a text already met: equal rules with handles 4, 9 and 12 yield
        // deletions for 9 and 12.
        if (!seen.emplace(family, table, chain, ruleText).second) {
            deletions.push_back({family, table, chain, handle});
        }
    }
    return deletions;
}

void dedupNftablesRules() {
    exec::CheckedRun listed = nft::run({"-a", "list", "ruleset"}, {}, exec::Capture::separate);
    if (!listed.ok()) return;
    const std::vector<RuleDeletion> deletions = duplicateRuleDeletions(listed.result.out);
    if (deletions.empty()) return;
    int removed = 0;
    for (auto it = deletions.rbegin(); it != deletions.rend(); ++it) {
        const nft::Chain chain{.name = it->chain, .family = it->family, .table = it->table};
        // A failed deletion is only left out of the count; the remaining copies are still tried.
        if (nft::deleteRule(chain, it->handle).ok()) ++removed;
    }
    logInfo("hardening: deduplicated nftables rules", {{"removed", removed}});
    if (auto saved = persistRuleset(); !saved) {
        logWarn("hardening: saving the firewall ruleset failed", {{"error", saved.error()}});
    }
}

}  // namespace tamrel::firewall
