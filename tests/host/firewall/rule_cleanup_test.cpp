// The start-up clean-up of the managed table against nft in the sandbox's own network namespace:
// legacy accept rules go once their replacements stand, duplicates go within their own chain,
// and the ruleset saved for the next boot is one nft loads back whole.
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/legacy_rule_cleanup.hpp"
#include "firewall/rule_dedup.hpp"
#include "nft_fixture.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;

// Loads table inet filter with the given input and forward rules, one nft statement a line.
void loadTable(const std::string& inputRules, const std::string& forwardRules = "",
               const std::string& extra = "") {
    resetFirewall();
    shell("printf '%s' '" +
          std::string("table inet filter {\n chain input {\n  type filter hook "
                      "input priority filter; policy accept;\n") +
          inputRules + " }\n chain forward {\n  type filter hook forward priority filter;\n" +
          forwardRules + " }\n}\n" + extra + "' | nft -f -");
}

TEST(LegacyFirewallRules, LegacyAcceptsGoOnceTheirReplacementsStand) {
    loadTable(
        "  tcp dport 3000 accept comment \"Panel-UI - tamrel Sitedesk Oberflaeche\"\n"
        "  tcp dport 3443 accept comment \"Veltrax Panel\"\n"
        "  tcp dport 3443 accept\n"
        "  tcp dport 3443 accept comment \"Panel-UI - tamrel Sitedesk (HTTPS)\"\n"
        "  tcp dport 50000 accept comment \"Veltrax Agent\"\n"
        "  iifname \"lo\" tcp dport 50000 accept comment \"Agent localhost\"\n");

    firewall::CleanupLegacyFirewallRules();

    // Without the current agent-port rule the legacy agent rules stay.
    EXPECT_THAT(commentsOf(chainListing("input")), ElementsAre("Panel-UI - tamrel Sitedesk (HTTPS)",
                                                               "Veltrax Agent", "Agent localhost"));
    EXPECT_EQ(runShell("nft -c -f /etc/nftables.conf").status, 0);
    EXPECT_EQ(fileText("/etc/nftables.conf"),
              "#!/usr/sbin/nft -f\nflush ruleset\n\n" + rulesetListing());

    shell(
        "nft add rule inet filter input tcp dport 50000 accept comment "
        "'\"Agent - Interne Kommunikation Controller-Agent\"'");
    firewall::CleanupLegacyFirewallRules();
    EXPECT_THAT(commentsOf(chainListing("input")),
                ElementsAre("Panel-UI - tamrel Sitedesk (HTTPS)",
                            "Agent - Interne Kommunikation Controller-Agent"));

    // Nothing left to delete: the boot file is not written again.
    shell("rm /etc/nftables.conf");
    firewall::CleanupLegacyFirewallRules();
    EXPECT_FALSE(fs::readFile("/etc/nftables.conf"));
}

TEST(DuplicateFirewallRules, OnlyLaterCopiesWithinOneChainOfTheManagedTableGo) {
    loadTable(
        "  tcp dport 8080 accept\n"
        "  tcp dport 8080 accept comment \"a\"\n"
        "  tcp dport 8080 accept comment \"b\"\n"
        "  tcp dport 8080 accept\n",
        "  tcp dport 8080 accept\n",
        "table ip other {\n chain input {\n  tcp dport 8080 accept\n  tcp dport 8080 accept\n "
        "}\n}\n");

    firewall::dedupNftablesRules();

    EXPECT_THAT(ruleLines(chainListing("input")),
                ElementsAre("tcp dport 8080 accept", "tcp dport 8080 accept comment \"a\"",
                            "tcp dport 8080 accept comment \"b\""));
    EXPECT_THAT(ruleLines(chainListing("forward")), ElementsAre("tcp dport 8080 accept"));
    EXPECT_THAT(ruleLines(runShell("nft list chain ip other input").output),
                ElementsAre("tcp dport 8080 accept", "tcp dport 8080 accept"));

    // The saved file, loaded into a flushed namespace, gives the same ruleset.
    const std::string live = rulesetListing();
    shell("nft flush ruleset && nft -f /etc/nftables.conf");
    EXPECT_EQ(rulesetListing(), live);

    shell("rm /etc/nftables.conf");
    firewall::dedupNftablesRules();
    EXPECT_FALSE(fs::readFile("/etc/nftables.conf"));
}

TEST(DuplicateFirewallRules, ASaveNftRefusesLeavesThePreviousFileWhole) {
    loadTable("  tcp dport 8080 accept\n  tcp dport 8080 accept\n");
    const std::string previous = "#!/usr/sbin/nft -f\nflush ruleset\n";
    shell("printf '" + previous + "' >/etc/nftables.conf");
    // An nft whose check refuses every file.
    shell(
        "mkdir -p /tmp/nftcheck && printf '#!/bin/sh\\n[ \"$1\" = -c ] && exit 1\\n"
        "exec /usr/sbin/nft \"$@\"\\n' >/tmp/nftcheck/nft && chmod 755 /tmp/nftcheck/nft");
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/tmp/nftcheck:" + path).c_str(), 1);

    firewall::dedupNftablesRules();

    ::setenv("PATH", path.c_str(), 1);
    EXPECT_THAT(ruleLines(chainListing("input")), ElementsAre("tcp dport 8080 accept"));
    EXPECT_EQ(fileText("/etc/nftables.conf"), previous);
}

}  // namespace
}  // namespace tamrel::test
