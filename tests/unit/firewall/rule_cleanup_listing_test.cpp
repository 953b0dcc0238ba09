/*
 * Hands nft listings as plain text to two functions that pick rules for deletion and compares the
 * handles they return; no command is run. legacyFirewallHandles picks old rules, some of them only
 * once certain other rules are listed too, while duplicateRuleDeletions picks repeats within a
 * chain. Both need the trailing handle comment, since nft deletes a rule by its handle.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/legacy_rule_cleanup.hpp"
#include "firewall/rule_dedup.hpp"

namespace tamrel::firewall {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LegacyFirewallHandles, ConditionsAndHandleCommentsDecide) {
    const std::string withoutReplacements =
        "table inet filter {\n\tchain input { # handle 1\n"
        "\t\ttype filter hook input priority filter; policy drop;\n"
        "\t\ttcp dport 3000 accept comment \"Panel-UI - tamrel Sitedesk Oberflaeche\" # handle 4\n"
        "\t\ttcp dport 3000 accept comment \"Panel-UI - tamrel Sitedesk Oberflaeche\"\n"
        "\t\ttcp dport 3443 accept comment \"Veltrax Panel\" # handle 5\n"
        "\t\ttcp dport 3443 accept # handle 6 \t\n"
        "\t\ttcp dport 50000 accept comment \"Veltrax Agent\" # handle 7\n"
        "\t}\n}\n";
    // The second copy of the first rule has no handle and so cannot be returned. The rules for
    // ports 3443 and 50000 stay as long as the listing has nothing to take their place.
    EXPECT_THAT(legacyFirewallHandles(withoutReplacements), ElementsAre(4));

    const std::string withReplacements =
        withoutReplacements +
        "\t\ttcp dport 3443 accept comment \"Panel-UI - tamrel Sitedesk (HTTPS)\" # handle 8\n"
        "\t\tiifname \"lo\" tcp dport 50000 accept comment \"Agent localhost\" # handle 9\n"
        "\t\ttcp dport 50000 accept comment \"Agent - Interne Kommunikation Controller-Agent\" "
        "# handle 10\n";
    // With handles 8 and 10 listed, 5, 6, 7 and 9 go as well. The blank and tab after handle 6 do
    // not hide it.
    EXPECT_THAT(legacyFirewallHandles(withReplacements), ElementsAre(4, 5, 6, 7, 9));
}

TEST(DuplicateRuleDeletions, EqualRulesCompareOnlyWithinTheirChainOfTheManagedTable) {
    const std::string listing =
        "table inet filter { # handle 1\n"
        "\tset blocked { # handle 2\n\t\ttype ipv4_addr\n\t\telements = { 10.0.0.1 }\n\t}\n"
        "\tchain input { # handle 3\n"
        "\t\ttype filter hook input priority filter; policy drop;\n"
        "\t\ttcp dport 22 accept # handle 4\n"
        "\t\ttcp dport 22 accept comment \"x\" # handle 5\n"
        "\t\ttcp dport 22 accept # handle 6\n"
        "\t\ttcp dport 22 accept\n"
        "\t\ttcp dport 22 accept # handle 7\n"
        "\t}\n"
        "\tchain forward { # handle 8\n"
        "\t\ttype filter hook forward priority filter; policy drop;\n"
        "\t\ttcp dport 22 accept # handle 9\n"
        "\t}\n"
        "}\n"
        "table ip filter { # handle 10\n"
        "\tchain input { # handle 11\n"
        "\t\ttcp dport 22 accept # handle 12\n\t\ttcp dport 22 accept # handle 13\n"
        "\t}\n}\n";
    // The first of equal rules, handle 4, is kept and the later ones go. Handle 5 differs by its
    // comment, 9 belongs to another chain, and 12 and 13 are equal but lie in table ip filter.
    EXPECT_THAT(duplicateRuleDeletions(listing),
                ElementsAre(RuleDeletion{"inet", "filter", "input", 6},
                            RuleDeletion{"inet", "filter", "input", 7}));
    EXPECT_THAT(duplicateRuleDeletions("table inet filter {\n}\n"), IsEmpty());
}

}  // namespace
}  // namespace tamrel::firewall
