/*
 * Condenses audit events into advice on which rules a site might exclude. Each event is reduced to
 * its rule id and path, and the first event of such a pair opens a group and fixes its texts and
 * recommendation, while later ones only raise the count. The recommendation comes from the rule id
 * alone: a table of hints is asked first, then the attack ranges, and what is left is marked for
 * review. Matched data only adds detail to the reason.
 */
#include "security/waf/learned_rules.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tamrel::security::waf {

namespace {

struct CrsRange {
    std::int64_t first;
    std::string_view label;
};

// Each range holds its first id and the 999 after it.
bool inCrsRange(const CrsRange& range, std::int64_t id) {
    // Both ends count: for 942000 the ids 942000 to 942999 match, 943000 does not.
    return id >= range.first && id <= range.first + 999;
}

// Ranges of protocol enforcement, scanners and the anomaly sums, looked at before the attacks.
constexpr CrsRange policyRanges[] = {
    {911000, "Methoden-Beschränkung"},
    {912000, "DoS-Schutz"},
    {913000, "Scanner-Erkennung"},
    {920000, "Protokoll-Hygiene"},
    {921000, "Protokoll-Angriff (Request Smuggling u. ä.)"},
    {949000, "Anomalie-Auswertung (Summenregel, nicht einzeln ausschließbar)"},
};

// Ranges whose rules look at the request's content for attack patterns.
constexpr CrsRange attackRanges[] = {
    {930000, "Local File Inclusion (Pfad-Traversal)"},
    {931000, "Remote File Inclusion"},
    {932000, "Remote Code Execution"},
    {933000, "PHP-Injection"},
    {941000, "Cross-Site Scripting (XSS)"},
    {942000, "SQL-Injection"},
    {943000, "Session-Fixation"},
    {944000, "Java-/Deserialisierungs-Angriff"},
};

}  // namespace

// Built once on the first call and shared afterwards; callers get a reference to the one table.
const std::unordered_map<std::int64_t, std::string>& learnedRuleHints() {
    // Must stay above the table, which copies this text for two ids while it is being initialised.
    static const std::string scanner =
        "User-Agent ähnelt einem bekannten Scanner-Muster — trifft auch legitime "
        "SEO-/Monitoring-Tools mit generischem UA.";
    static const std::unordered_map<std::int64_t, std::string> hints{
        {920430,
         "HTTP-Protokollversion nicht in der CRS-Standardliste (z. B. HTTP/3) — reine "
         "Protokoll-Hygiene, kein Payload-Check."},
        {920450,
         "Header gilt als „restricted by policy“ (z. B. Accept-Charset) — veraltet, aber nicht "
         "ausnutzbar."},
        {920280,
         "Fehlender/leerer Host-Header — kann ein Artefakt von HTTP/3, Proxies oder "
         "CDN-Terminierung sein."},
        {920300,
         "Fehlender Accept-Header — häufig bei Bots, Monitoring-Clients und internen "
         "Health-Checks, nicht bei Angriffen."},
        {920271,
         "Ungültige Zeichen im Request erkannt — löst auf manchen Encodings/Locales auch bei "
         "legitimen Requests aus."},
        {913101, scanner},
        {913102, scanner},
    };
    return hints;
}

// The returned view points at a string literal from the table, so it stays valid after the call.
std::optional<std::string_view> attackSignatureRuleRange(std::int64_t ruleID) {
    for (const CrsRange& range : attackRanges) {
        if (inCrsRange(range, ruleID)) return range.label;
    }
    return std::nullopt;
}

// 920100 is found among the policy ranges, 942100 only in the attack ranges, and 1000 in neither,
// which gives the fallback label.
std::string_view crsCategoryLabel(std::int64_t ruleID) {
    for (const CrsRange& range : policyRanges) {
        if (inCrsRange(range, ruleID)) return range.label;
    }
    return attackSignatureRuleRange(ruleID).value_or("Sonstige CRS-Regel");
}

std::pair<std::string, std::string> classifyLearnedRule(std::int64_t ruleID,
                                                        std::string_view matchedData) {
    // Asked before the ranges, so that a listed id such as 920430 gets "exclude"; by its range
    // alone it would end as "review".
    if (auto hint = learnedRuleHints().find(ruleID); hint != learnedRuleHints().end()) {
        return {"exclude", hint->second + " In dieser Form meist gefahrlos ausschließbar."};
    }
    if (auto attack = attackSignatureRuleRange(ruleID)) {
        std::string reason = "Kategorie: " + std::string(*attack) +
                             " — prüft den Request-Inhalt auf Angriffsmuster, nicht nur "
                             "Protokoll-Hygiene.";
        if (!matchedData.empty())
            reason += " Erkannter Inhalt: „" + std::string(matchedData) + "“.";
        return {"keep", reason + " Nur nach manueller Prüfung ausschließen."};
    }
    // Reached only without a hint and outside the attack ranges, so the label is that of a policy
    // range or the fallback.
    return {"review", "Kategorie: " + std::string(crsCategoryLabel(ruleID)) +
                          " — keine automatische Einschätzung möglich, Matched-Data manuell "
                          "prüfen."};
}

// Relies on the order of the events: the first one seen for a group supplies its message, time and
// matched data, and later ones do not replace them.
std::vector<LearnedRule> aggregateLearnedRules(
    const std::vector<WAFLogEntry>& events, const std::vector<std::int64_t>& removedRuleIDs,
    const std::vector<sites::ScopedException>& exceptions) {
    const std::set<std::int64_t> removed(removedRuleIDs.begin(), removedRuleIDs.end());
    // Pairs are compared whole, so an exception for "/login" does not mark a group for
    // "/login/reset".
    std::set<std::pair<std::int64_t, std::string>> scoped;
    for (const sites::ScopedException& e : exceptions) scoped.emplace(e.RuleID, e.URI);

    std::vector<LearnedRule> groups;
    // Holds positions in the vector instead of pointers, because push_back may move the groups.
    // The positions hold only until the sort below.
    std::map<std::pair<std::int64_t, std::string>, size_t> groupOf;
    for (const WAFLogEntry& event : events) {
        // 0 is the entry's default, so there is no rule to give advice on.
        if (event.RuleID == 0) continue;
        // "/shop?id=1" and "/shop?id=2" both become "/shop" and share a group. Without a question
        // mark find returns npos and the whole URI is kept.
        std::string path = event.URI.substr(0, event.URI.find('?'));
        // The size before the insertion is the index the new group gets from push_back; for a
        // known pair nothing is inserted and the stored index comes back.
        auto [at, first] = groupOf.try_emplace({event.RuleID, path}, groups.size());
        if (first) {
            auto [recommendation, reason] = classifyLearnedRule(event.RuleID, event.MatchedData);
            groups.push_back({.RuleID = event.RuleID,
                              .RuleMsg = event.RuleMsg,
                              .URI = path,
                              .LastSeen = event.Timestamp,
                              .MatchedData = event.MatchedData,
                              .AlreadyExcepted = removed.contains(event.RuleID) ||
                                                 scoped.contains({event.RuleID, path}),
                              .Recommendation = std::move(recommendation),
                              .RecommendationReason = std::move(reason)});
        }
        // Runs for the opening event too, so a new group goes from 0 to 1.
        ++groups[at->second].Count;
    }
    // Stable, so groups with equal counts stay in the order of their newest events.
    std::ranges::stable_sort(groups, std::greater{}, &LearnedRule::Count);
    return groups;
}

}  // namespace tamrel::security::waf
