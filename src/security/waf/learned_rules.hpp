#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/fields.hpp"
#include "security/waf/audit_log.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::security::waf {

// The audit events of one rule on one request path, with advice whether the rule could be
// excluded there.
struct LearnedRule {
    std::int64_t RuleID = 0;
    std::string RuleMsg;  // of the newest event
    std::string URI;      // the path, query string cut
    std::int64_t Count = 0;
    std::string LastSeen;     // the newest event's timestamp
    std::string MatchedData;  // of the newest event
    bool AlreadyExcepted = false;
    std::string Recommendation;  // "exclude", "keep" or "review"
    std::string RecommendationReason;

    static constexpr auto fields() {
        using R = LearnedRule;
        return std::tuple{
            field("rule_id", &R::RuleID),
            field("rule_msg", &R::RuleMsg),
            field("uri", &R::URI),
            field("count", &R::Count),
            field("last_seen", &R::LastSeen),
            field("matched_data", &R::MatchedData),
            field("already_excepted", &R::AlreadyExcepted),
            field("recommendation", &R::Recommendation),
            field("recommendation_reason", &R::RecommendationReason),
        };
    }
};

// Rules of protocol hygiene and scanner detection whose exclusion is usually harmless, with why.
const std::unordered_map<std::int64_t, std::string>& learnedRuleHints();

// The label of the Core Rule Set range an id lies in, when that range checks request content
// for attack patterns.
std::optional<std::string_view> attackSignatureRuleRange(std::int64_t ruleID);

// The label of the range an id lies in, "Sonstige CRS-Regel" outside the known ranges.
std::string_view crsCategoryLabel(std::int64_t ruleID);

// The recommendation for a rule ("exclude", "keep" or "review") and its reason.
std::pair<std::string, std::string> classifyLearnedRule(std::int64_t ruleID,
                                                        std::string_view matchedData);

// Groups `events` (newest first) by rule and path, most frequent first; a group is already
// excepted when the site removes its rule everywhere or for exactly its path.
std::vector<LearnedRule> aggregateLearnedRules(
    const std::vector<WAFLogEntry>& events, const std::vector<std::int64_t>& removedRuleIDs,
    const std::vector<sites::ScopedException>& exceptions);

}  // namespace tamrel::security::waf
