// The listing grammar on lines nft 1.0.6 prints for each kind of rule the agent writes (captured
// from a network namespace with "nft -a list chain inet filter input"), and on the grammar's own
// edge cases.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/nft/nft_listing.hpp"

namespace tamrel::nft {
namespace {

// What the parser should read from one line. A part the line lacks is expected as empty text or 0,
// not as an error.
struct Expected {
    long long handle;
    std::string protocol;
    // The first number of ports: 465 for "465, 587" and 49152 for "49152-49999". It is 0 when
    // there is no port or the text does not start with a number.
    long long port;
    std::string ports;
    // Text as nft wrote it, with the braces of a set removed; it can also be a set name such as
    // "@geoblock".
    std::string source;
    std::string action;
    std::string comment;
};

// Feeds one line at a time to parseNftTextOutput and compares the fields of the single rule that
// comes back.
TEST(NftListing, LinesNftPrintsForEachKindOfRule) {
    struct Case {
        std::string line;
        Expected rule;
    };
    // The edge cases at the end fix how incomplete lines are read. A verdict word inside a quoted
    // comment does not count, a line without a verdict is read as accept, and a missing or
    // non-numeric handle gives 0. An unclosed set leaves the source empty but gives "{" as the
    // ports.
    const std::vector<Case> cases = {
        // Default rules.
        {"ct state established,related accept comment \"Bestehende Verbindungen - Antworten auf "
         "ausgehende Anfragen erlauben\" # handle 4",
         {4, "", 0, "", "", "accept",
          "Bestehende Verbindungen - Antworten auf ausgehende Anfragen erlauben"}},
        {"iif \"lo\" ip saddr 127.0.0.1 ip daddr 127.0.0.1 accept comment \"Loopback\" # handle 5",
         {5, "", 0, "", "127.0.0.1", "accept", "Loopback"}},
        {"tcp dport { 465, 587 } accept comment \"SMTPS - E-Mail-Versand verschluesselt\" # "
         "handle 9",
         {9, "tcp", 465, "465, 587", "", "accept", "SMTPS - E-Mail-Versand verschluesselt"}},
        {"udp dport 49152-49999 accept # handle 20",
         {20, "udp", 49152, "49152-49999", "", "accept", ""}},
        {"icmp type echo-request accept comment \"Ping\" # handle 21",
         {21, "icmp", 0, "", "", "accept", "Ping"}},
        {"meta l4proto ipv6-icmp accept comment \"ICMPv6\" # handle 12",
         {12, "", 0, "", "", "accept", "ICMPv6"}},
        // Panel rules.
        {"ip saddr 203.0.113.5 tcp dport 22 drop # handle 12",
         {12, "tcp", 22, "22", "203.0.113.5", "drop", ""}},
        {"ip6 saddr { 2001:db8::1, 2001:db8::2 } drop # handle 13",
         {13, "", 0, "", "2001:db8::1, 2001:db8::2", "drop", ""}},
        {"ip saddr 203.0.113.0/24 reject with icmp port-unreachable # handle 19",
         {19, "", 0, "", "203.0.113.0/24", "reject", ""}},
        {"ip saddr { 10.0.0.0/8, 203.0.113.5 } tcp dport { 80, 443 } drop comment \"MySQL "
         "remote access\" # handle 22",
         {22, "tcp", 80, "80, 443", "10.0.0.0/8, 203.0.113.5", "drop", "MySQL remote access"}},
        // Flood and GeoIP rules: the word after "ip saddr " inside the set update is the source.
        {"ct state new tcp dport { 21, 22, 25, 80, 443 } add @tamrel_flood6 { ip6 saddr limit "
         "rate over 20/second burst 20 packets } drop comment \"Flood-Protection - "
         "Verbindungsrate pro Quell-IP begrenzt\" # handle 8",
         {8, "tcp", 21, "21, 22, 25, 80, 443", "limit", "drop",
          "Flood-Protection - Verbindungsrate pro Quell-IP begrenzt"}},
        {"ip saddr @geoblock drop comment \"GeoIP - gesperrte Laender verwerfen\" # handle 30",
         {30, "", 0, "", "@geoblock", "drop", "GeoIP - gesperrte Laender verwerfen"}},
        // Grammar edge cases.
        {"tcp dport 80 accept comment \"never drop this\" # handle 3",
         {3, "tcp", 80, "80", "", "accept", "never drop this"}},
        {"iifname \"eth0\" counter packets 0 bytes 0", {0, "", 0, "", "", "accept", ""}},
        {"ip saddr { 10.0.0.1, 10.0.0.2 drop # handle 7", {7, "", 0, "", "", "drop", ""}},
        {"tcp dport { 80, 443 drop # handle 8", {8, "tcp", 0, "{", "", "drop", ""}},
        {"tcp dport 22 accept # handle x", {0, "tcp", 22, "22", "", "accept", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The two tabs and the newline give the line the shape it has inside a chain of a full
        // listing.
        auto rules = parseNftTextOutput("\t\t" + c.line + "\n", "input");
        // Must stop the test on a mismatch, as front() on an empty vector is undefined.
        ASSERT_EQ(rules.size(), 1u);
        const parsedRule& r = rules.front();
        EXPECT_EQ(r.Handle, c.rule.handle);
        EXPECT_EQ(r.Chain, "input");
        EXPECT_EQ(r.Protocol, c.rule.protocol);
        EXPECT_EQ(r.Port, c.rule.port);
        EXPECT_EQ(r.Ports, c.rule.ports);
        EXPECT_EQ(r.Source, c.rule.source);
        EXPECT_EQ(r.Action, c.rule.action);
        EXPECT_EQ(r.Comment, c.rule.comment);
    }
}

// Of the lines below, only the one with handle 26 is a rule to keep. The chain header carries a
// handle as well, and the policy line contains the word drop, yet neither may appear as a rule. A
// counter alone is left out, whereas the earlier case with iifname in front of its counter is
// kept.
TEST(NftListing, HeadersAndStatementOnlyRulesAreLeftOut) {
    const std::string listing =
        "table inet filter {\n"
        "\tchain input { # handle 1\n"
        "\t\ttype filter hook input priority filter; policy drop;\n"
        "\t\tjump other # handle 23\n"
        "\t\tcounter packets 0 bytes 0 # handle 24\n"
        "\t\tlog prefix \"x\" # handle 25\n"
        "\t\ttcp dport 22 accept # handle 26\n"
        "\t}\n"
        "}\n";
    // The chain name passed in differs from the one in the listing on purpose: the result must
    // carry the argument, "forward", and not "input" from the header.
    auto rules = parseNftTextOutput(listing, "forward");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].Handle, 26);
    EXPECT_EQ(rules[0].Chain, "forward");
    EXPECT_TRUE(parseNftTextOutput("table inet filter {\n}\n", "input").empty());
}

// Calls the port reader directly with the text that introduces the ports as second argument.
TEST(NftListing, PortSpecs) {
    // Entries are trimmed, the empty one between the commas is dropped, and the rest is joined
    // again with a comma and a space.
    EXPECT_EQ(extractPortSpec("tcp dport { 80 , ,443 } accept", "tcp dport "), "80, 443");
    EXPECT_EQ(extractPortSpec("tcp dport 8080 accept", "tcp dport "), "8080");
    // Without a closing brace the set is not read as one; the result is the next word, here the
    // brace itself.
    EXPECT_EQ(extractPortSpec("tcp dport { 80 accept", "tcp dport "), "{");
    // The introducing text does not occur in this rule, so the result is empty, as it is below
    // when nothing follows it.
    EXPECT_EQ(extractPortSpec("udp dport 53 accept", "tcp dport "), "");
    EXPECT_EQ(extractPortSpec("tcp dport ", "tcp dport "), "");
}

}  // namespace
}  // namespace tamrel::nft
