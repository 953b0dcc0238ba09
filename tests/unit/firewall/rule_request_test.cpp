// The checks and the nft commands of one panel rule: the edge cases of the rule fields, the
// sources, and the worked example of a rule for two address families.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "firewall/rule_request.hpp"

namespace tamrel::firewall {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;

// A body that does not bind is reported and replaced by an empty request. ASSERT_TRUE cannot be
// used here because it returns without a value.
addRuleRequest request(const std::string& json) {
    auto bound = bindJson<addRuleRequest>(json);
    EXPECT_TRUE(bound) << json;
    return bound.value_or(addRuleRequest{});
}

TEST(RuleRequest, FieldChecksAndNormalisedPorts) {
    struct Case {
        std::string json;
        std::string message;
        std::vector<long long> ports;
    };
    // A single port counts only when ports is empty: 22 beside [80] gives {80}. A port of 0 or -3
    // means none was given, so the message asks for a port or a source, whereas 0 inside ports
    // fails the range check. Case is folded but blanks are not trimmed, so " input" is refused.
    const std::vector<Case> cases = {
        {R"({"chain":"INPUT","action":"Accept","protocol":"TCP","port":22})", "", {22}},
        {R"({"chain":"input","action":"accept","protocol":"tcp","ports":[443,80,443]})",
         "",
         {443, 80}},
        {R"({"chain":"input","action":"accept","protocol":"tcp","port":22,"ports":[80]})",
         "",
         {80}},
        {R"({"chain":"input","action":"accept","protocol":"tcp","ports":[65535]})", "", {65535}},
        {R"({"chain":"input","action":"accept","port":0})",
         "A port is required for accept rules",
         {}},
        {R"({"chain":"input","action":"drop","port":-3,"source":" "})",
         "A full block (all ports) requires a source IP",
         {}},
        {R"({"chain":"input","action":"drop","protocol":"icmp","source":"203.0.113.0/24"})",
         "",
         {}},
        {R"({"chain":" input","action":"accept","protocol":"tcp","port":22})",
         "Chain must be one of: input, output, forward",
         {22}},
        {R"({"chain":"input","action":"jump","protocol":"tcp","port":22})",
         "Action must be one of: accept, drop, reject",
         {22}},
        {R"({"chain":"input","action":"accept","protocol":"icmp","port":22})",
         "Protocol must be one of: tcp, udp",
         {22}},
        {R"({"chain":"input","action":"accept","protocol":"tcp","ports":[0]})",
         "Port must be between 1 and 65535",
         {0}},
        {R"({"chain":"input","action":"accept","protocol":"tcp","ports":[80,65536]})",
         "Port must be between 1 and 65535",
         {80, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        addRuleRequest r = request(c.json);
        // This call must come before the two below because it rewrites the request: duplicates go,
        // a single port moves into Ports and Port is reset to 0, even when the rule is refused.
        EXPECT_EQ(validateRuleFields(r), c.message);
        EXPECT_EQ(r.Ports, c.ports);
        EXPECT_EQ(r.Port, 0);
    }
    // Without a port, a drop with a source is a full block, and there ICMP is allowed; the accept
    // rule with port 22 above refuses it.
    addRuleRequest upper =
        request(R"({"chain":"OUTPUT","action":"DROP","protocol":"ICMP","source":"1.2.3.4"})");
    EXPECT_EQ(validateRuleFields(upper), "");
    EXPECT_EQ(upper.Chain, "output");
    EXPECT_EQ(upper.Action, "drop");
    EXPECT_EQ(upper.Protocol, "icmp");
}

TEST(RuleRequest, SourcesAndFamilies) {
    // Commas, semicolons, blanks, tabs and line ends all separate sources. Empty pieces vanish,
    // and a repeated address keeps its first place.
    auto split = splitSources("203.0.113.5, 2001:db8::/32;203.0.113.5\n10.0.0.0/8\r\n\t; ,");
    ASSERT_TRUE(split);
    EXPECT_THAT(*split, ElementsAre("203.0.113.5", "2001:db8::/32", "10.0.0.0/8"));
    // No source at all is a valid, empty result and not an error.
    EXPECT_TRUE(splitSources("")->empty());

    struct Bad {
        const char* text;
        const char* error;
    };
    // A piece with a slash is reported as a CIDR, one without as an address, and one bad piece
    // refuses the whole text even when a valid address stands before it.
    for (const Bad& b :
         {Bad{"1.2.3.4 accept; add table inet evil", "invalid IP address: accept"},
          Bad{"fe80::1%eth0", "invalid IP address: fe80::1%eth0"},
          Bad{"01.2.3.4", "invalid IP address: 01.2.3.4"}, Bad{"1.2.3.4/33", "invalid CIDR: "},
          Bad{"2001:db8::/129", "invalid CIDR: "}, Bad{"1.2.3.4/x", "invalid CIDR: "}}) {
        auto refused = splitSources(b.text);
        ASSERT_FALSE(refused) << b.text;
        EXPECT_THAT(refused.error().text(), ::testing::StartsWith(b.error)) << b.text;
    }
    EXPECT_THAT(splitSources("1.2.3.4/33").error().text(), ::testing::HasSubstr("1.2.3.4/33"));

    EXPECT_EQ(sourceFamily("203.0.113.5"), "ip");
    EXPECT_EQ(sourceFamily("10.0.0.0/8"), "ip");
    EXPECT_EQ(sourceFamily("2001:db8::1"), "ip6");
    EXPECT_EQ(sourceFamily("2001:db8::/32"), "ip6");
    EXPECT_EQ(sourceFamily("::ffff:192.0.2.1"), "ip");
    // Text that is no address also answers "ip", so the family cannot serve as a check;
    // splitSources has to refuse such text first.
    EXPECT_EQ(sourceFamily("nonsense"), "ip");
}

TEST(RuleRequest, ArgumentVectors) {
    // One nft rule matches either ip or ip6 addresses, so two families need two vectors. A drop
    // uses insert, which puts it at the head of the chain ahead of existing accepts; an accept
    // uses add and goes to the end.
    auto example = buildRuleArgSets("input", "tcp", {80, 443}, "drop", "203.0.113.5, 2001:db8::/32",
                                    "MySQL remote access");
    ASSERT_TRUE(example);
    EXPECT_EQ(example->verb, "insert");
    EXPECT_THAT(
        example->vectors,
        ElementsAre(
            Args{"insert", "rule", "inet", "filter", "input", "ip", "saddr", "203.0.113.5", "tcp",
                 "dport", "{ 80, 443 }", "drop", "comment", "\"MySQL remote access\""},
            Args{"insert", "rule", "inet", "filter", "input", "ip6", "saddr", "2001:db8::/32",
                 "tcp", "dport", "{ 80, 443 }", "drop", "comment", "\"MySQL remote access\""}));

    // Sources are grouped by family even when another family stands between them; two form a set
    // in braces, a single one stands bare. Brackets, slash, quotes and semicolon are removed from
    // the comment, and the blanks on both sides of the slash remain as two.
    auto accept = buildRuleArgSets("input", "udp", {53}, "accept", "10.0.0.1 2001:db8::1 10.0.0.2",
                                   "DNS (intern) / \"x\"; y");
    ASSERT_TRUE(accept);
    EXPECT_THAT(accept->vectors, ElementsAre(Args{"add", "rule", "inet", "filter", "input", "ip",
                                                  "saddr", "{ 10.0.0.1, 10.0.0.2 }", "udp", "dport",
                                                  "53", "accept", "comment", "\"DNS intern  x y\""},
                                             Args{"add", "rule", "inet", "filter", "input", "ip6",
                                                  "saddr", "2001:db8::1", "udp", "dport", "53",
                                                  "accept", "comment", "\"DNS intern  x y\""}));

    // Nothing is left of the comment "()/", so the comment words are omitted altogether. Without
    // protocol and ports the rule drops everything from the source.
    auto block = buildRuleArgSets("input", "", {}, "drop", "203.0.113.0/24", "()/");
    ASSERT_TRUE(block);
    EXPECT_THAT(block->vectors, ElementsAre(Args{"insert", "rule", "inet", "filter", "input", "ip",
                                                 "saddr", "203.0.113.0/24", "drop"}));

    // Without a source there is no address match, and a single rule in the inet table covers both
    // families.
    auto open = buildRuleArgSets("output", "tcp", {22}, "accept", "", "");
    ASSERT_TRUE(open);
    EXPECT_THAT(open->vectors, ElementsAre(Args{"add", "rule", "inet", "filter", "output", "tcp",
                                                "dport", "22", "accept"}));

    EXPECT_FALSE(buildRuleArgSets("input", "tcp", {22}, "drop", "1.2.3.4;evil", ""));
}

TEST(RuleRequest, UpdateAndDeleteBodies) {
    // A handle of 0 is refused on binding already, even though the key is present.
    auto zero = bindJson<deleteRuleRequest>(R"({"handle":0,"chain":"input"})");
    EXPECT_FALSE(zero);
    auto update = bindJson<updateRuleRequest>(
        R"({"chain":"input","action":"drop","source":"1.2.3.4","handle":7})");
    ASSERT_TRUE(update);
    // An update carries the fields of a rule plus the handle of the rule it replaces; without the
    // handle it does not bind.
    EXPECT_EQ(update->Handle, 7);
    EXPECT_EQ(update->Source, "1.2.3.4");
    EXPECT_FALSE(bindJson<updateRuleRequest>(R"({"chain":"input","action":"drop"})"));
}

}  // namespace
}  // namespace tamrel::firewall
