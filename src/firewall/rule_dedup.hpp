#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::firewall {

// A rule to delete: its chain and handle.
struct RuleDeletion {
    std::string family;
    std::string table;
    std::string chain;
    long handle = 0;

    bool operator==(const RuleDeletion&) const = default;
};

// The later copies of rules that stand twice or more in one chain of table inet filter, in
// listing order, from "nft -a list ruleset": rules compare by their text without the handle
// comment (so rules that differ in their comment differ), and only within their own chain; other
// tables and lines without a handle comment are never compared. The first rule of a set of equal
// ones stays.
std::vector<RuleDeletion> duplicateRuleDeletions(std::string_view rulesetListing);

// Deletes those copies from the live ruleset, the last found first, and saves the ruleset for the
// next boot (persistRuleset; a failed save is logged at Warn). When nothing stands twice nothing is
// deleted or written.
void dedupNftablesRules();

}  // namespace tamrel::firewall
