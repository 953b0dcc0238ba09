/*
 * Checks how audit log entries become suggestions for WAF exclusions, and which texts an exclusion
 * request may carry. Entries are grouped by rule and path, and each group gets a count, its latest
 * data, a mark if an exception already covers it, and a recommendation. The classification is then
 * tested by itself with its full German reasons, which are compared word for word, so a change of
 * wording has to be made here too. The last test covers the control characters refused in a
 * request's texts.
 */
#include "security/waf/learned_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security/waf/exclusions_request.hpp"

namespace tamrel::security::waf {
namespace {

using ::testing::HasSubstr;

// The rule text is derived from the id, so a group that picked up another rule's message would
// show.
WAFLogEntry event(std::int64_t id, std::string uri, std::string when, std::string data = "") {
    return {.Timestamp = std::move(when),
            .URI = std::move(uri),
            .RuleID = id,
            .RuleMsg = "msg " + std::to_string(id),
            .MatchedData = std::move(data)};
}

TEST(LearnedRules, GroupsByRuleAndPathNewestFirstMostFrequentFirst) {
    // The events run from newest to oldest, as t5 to t0 show. Cutting the query makes the first
    // and third share /shop.php, the trailing slash keeps /shop.php/ apart, and rule id 0 is
    // skipped, so six events give four groups.
    std::vector<WAFLogEntry> events = {
        event(942100, "/shop.php?id=2", "t5", "newest data"),
        event(920350, "/", "t4"),
        event(942100, "/shop.php?id=1", "t3", "older data"),
        event(0, "/ignored", "t2"),
        event(942100, "/shop.php/", "t1"),
        event(930120, "/admin/file.php?x", "t0"),
    };
    // The second argument lists rules removed for the whole site, the third exceptions bound to
    // one path.
    std::vector<LearnedRule> groups = aggregateLearnedRules(
        events, {920350},
        {{.RuleID = 930120, .URI = "/admin/"}, {.RuleID = 942100, .URI = "/shop.php/"}});
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].RuleID, 942100);
    EXPECT_EQ(groups[0].URI, "/shop.php");
    EXPECT_EQ(groups[0].Count, 2);
    // Time and data come from the t5 event; the older t3 event only adds to the count.
    EXPECT_EQ(groups[0].LastSeen, "t5");
    EXPECT_EQ(groups[0].MatchedData, "newest data");
    EXPECT_EQ(groups[0].RuleMsg, "msg 942100");
    EXPECT_FALSE(groups[0].AlreadyExcepted);  // the exception names another path
    EXPECT_EQ(groups[0].Recommendation, "keep");
    // Equal counts keep the order of their newest events.
    EXPECT_EQ(groups[1].URI, "/");
    EXPECT_TRUE(groups[1].AlreadyExcepted);  // removed for the whole site
    EXPECT_EQ(groups[2].URI, "/shop.php/");
    EXPECT_TRUE(groups[2].AlreadyExcepted);  // exactly this path
    EXPECT_EQ(groups[3].URI, "/admin/file.php");
    EXPECT_FALSE(groups[3].AlreadyExcepted);  // a directory's exception is no prefix match
    EXPECT_TRUE(aggregateLearnedRules({}, {}, {}).empty());
}

TEST(LearnedRules, ClassificationByHintRangeAndLabel) {
    struct Case {
        std::int64_t id;
        std::string data;
        std::string recommendation;
        std::string reason;
    };
    // A hint for a single rule comes before its range: 920450 is exclude while 920350, from the
    // same 920 block, is review. Without a hint, attack ranges such as 942 and 930 give keep and
    // the rest here give review. Matched data is quoted in the keep reason alone, and with empty
    // data that sentence is left out, as 930999 shows.
    for (const Case& c : {
             Case{920450, "", "exclude",
                  "Header gilt als „restricted by policy“ (z. B. Accept-Charset) — veraltet, aber "
                  "nicht ausnutzbar. In dieser Form meist gefahrlos ausschließbar."},
             Case{913102, "x", "exclude",
                  "User-Agent ähnelt einem bekannten Scanner-Muster — trifft auch legitime "
                  "SEO-/Monitoring-Tools mit generischem UA. In dieser Form meist gefahrlos "
                  "ausschließbar."},
             Case{942100, "1' or '1'='1", "keep",
                  "Kategorie: SQL-Injection — prüft den Request-Inhalt auf Angriffsmuster, nicht "
                  "nur Protokoll-Hygiene. Erkannter Inhalt: „1' or '1'='1“. Nur nach manueller "
                  "Prüfung ausschließen."},
             Case{930999, "", "keep",
                  "Kategorie: Local File Inclusion (Pfad-Traversal) — prüft den Request-Inhalt "
                  "auf Angriffsmuster, nicht nur Protokoll-Hygiene. Nur nach manueller Prüfung "
                  "ausschließen."},
             Case{920350, "data", "review",
                  "Kategorie: Protokoll-Hygiene — keine automatische Einschätzung möglich, "
                  "Matched-Data manuell prüfen."},
             Case{949110, "", "review",
                  "Kategorie: Anomalie-Auswertung (Summenregel, nicht einzeln ausschließbar) — "
                  "keine automatische Einschätzung möglich, Matched-Data manuell prüfen."},
             Case{945000, "", "review",
                  "Kategorie: Sonstige CRS-Regel — keine automatische Einschätzung möglich, "
                  "Matched-Data manuell prüfen."},
         }) {
        auto [recommendation, reason] = classifyLearnedRule(c.id, c.data);
        EXPECT_EQ(recommendation, c.recommendation) << c.id;
        EXPECT_EQ(reason, c.reason) << c.id;
    }
    // This is the upper edge of the range: 944999 still has the Java label, while 945000 in the
    // table above already falls under the general one.
    EXPECT_EQ(crsCategoryLabel(944999), "Java-/Deserialisierungs-Angriff");
    EXPECT_EQ(crsCategoryLabel(911000), "Methoden-Beschränkung");
    EXPECT_FALSE(attackSignatureRuleRange(913100));
    // The number of hints is pinned, so adding or removing one means changing this line.
    EXPECT_EQ(learnedRuleHints().size(), 7u);
}

TEST(ExclusionTexts, RefusesWhatCleaningLetsThrough) {
    // The other fields of the request stay unset, so a refusal can only come from the exception
    // given.
    auto withException = [](sites::ScopedException e) {
        return SaveExclusionsRequest{.ScopedExceptions = std::vector{std::move(e)}};
    };
    EXPECT_TRUE(checkExclusionTexts({}));
    // Quotes, a backslash, CR, LF and a tab are not refused by this check.
    EXPECT_TRUE(checkExclusionTexts(withException(
        {.RuleID = 1, .URI = "/a\"b\\c\r\n", .Description = "tab\there", .AddedAt = ""})));
    // The length is given because a plain literal would end at the NUL and leave just /a; with 4
    // the NUL and the b are kept.
    auto nul = checkExclusionTexts(
        withException({.RuleID = 1, .URI = std::string("/a\0b", 4), .Description = "d"}));
    ASSERT_FALSE(nul);
    EXPECT_THAT(nul.error().text(), HasSubstr("invalid uri: "));
    EXPECT_THAT(nul.error().text(), HasSubstr("holds a NUL"));
    // Here the escape character that starts a terminal sequence is refused, in the description
    // this time.
    EXPECT_FALSE(
        checkExclusionTexts(withException({.RuleID = 1, .URI = "/", .Description = "\x1b[2J"})));
    // Length 5 is the four digits plus the NUL, so the time text is checked as well.
    EXPECT_FALSE(checkExclusionTexts(
        withException({.RuleID = 1, .URI = "/", .AddedAt = std::string("2026\0", 5)})));
}

}  // namespace
}  // namespace tamrel::security::waf
