// The firewall operations other parts of the agent call (agent port rule, SSH port rules), the
// base set-up after the nftables service flushed everything, and the saved ruleset file, against
// nft in the sandbox's own network namespace.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "firewall/nft_base.hpp"
#include "firewall/port_rules.hpp"
#include "firewall/seed_default_rules.hpp"
#include "nft_fixture.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the port-rule functions from a known starting chain and compares their return value, the
// live rules and the saved /etc/nftables.conf. Most tests call inputWith, which builds the table,
// adds the given rules and saves them, so live and saved state agree before the call under test.
// inputMatches then reads the chain back in order without comments, and order matters because new
// rules are expected at the end. The remaining tests cover an emptied ruleset, a script with a bad
// line and a save that cannot write. The constant is the comment text expected on the agent rule.
constexpr const char* agentComment = "Agent - Interne Kommunikation Controller-Agent";

// An input chain on policy accept holding exactly `rules` (nft rule texts), and a saved file.
void inputWith(const std::vector<std::string>& rules) {
    resetFirewall();
    // Input and forward drop by default and output accepts. All three base chains exist, which the
    // base set-up test relies on when it expects nothing to be added.
    shell(
        "nft add table inet filter && nft add chain inet filter input "
        "'{ type filter hook input priority 0; policy drop; }' && nft add chain inet filter "
        "output '{ type filter hook output priority 0; policy accept; }' && nft add chain "
        "inet filter forward '{ type filter hook forward priority 0; policy drop; }'");
    for (const std::string& rule : rules) shell("nft add rule inet filter input " + rule);
    // Saving here gives later file comparisons a baseline equal to the live rules. A failed ASSERT
    // in a helper leaves just the helper, so the calling test would still run on.
    ASSERT_TRUE(firewall::persistRuleset());
}

// The input rule lines without comments.
std::vector<std::string> inputMatches() {
    std::vector<std::string> out;
    for (std::string line : ruleLines(chainListing("input"))) {
        // Cuts at the first comment marker; a rule without one is kept whole.
        size_t at = line.find(" comment \"");
        out.push_back(at == std::string::npos ? line : line.substr(0, at));
    }
    return out;
}

class PortRulesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The port is held as text, which lets a test put in malformed values. Clearing the
        // variable keeps a value inherited from the environment out of the tests.
        cfg.agentPort = "50000";
        ::unsetenv("AGENT_TRUSTED_SOURCE");
    }
    Config cfg;
};

TEST_F(PortRulesTest, TheAgentRuleIsReconciledToTheWantedSource) {
    const std::string restricted = "ip saddr 198.51.100.4 tcp dport 50000 accept";
    inputWith({restricted, "tcp dport 50000 drop", "tcp dport 50001 accept"});
    // The value inside the result tells whether anything was changed. The wanted rule already
    // stands, so it is false, while an error would make the result itself false.
    auto same = firewall::reconcileAgentPortRule(cfg, "198.51.100.4");
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_FALSE(*same);

    auto opened = firewall::reconcileAgentPortRule(cfg, "");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(*opened);
    // An empty source means an accept without an address. The restricted accept is replaced by one
    // at the end, while the drop on the same port and the accept on 50001 stay.
    EXPECT_THAT(inputMatches(), ElementsAre("tcp dport 50000 drop", "tcp dport 50001 accept",
                                            "tcp dport 50000 accept"));
    EXPECT_THAT(chainListing("input"), HasSubstr(std::string("\"") + agentComment + "\""));
    // The saved file follows the live change, or the old address would return at the next load.
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("198.51.100.4")));

    // An address written otherwise than nft prints it is still the rule just added.
    inputWith({"tcp dport 50000-50010 accept", "tcp dport 50000 accept"});
    auto v6 = firewall::reconcileAgentPortRule(cfg, "2001:DB8:0::4");
    ASSERT_TRUE(v6) << v6.error().text();
    EXPECT_TRUE(*v6);
    // Both old accepts are gone, including the range 50000-50010, which would have left the port
    // open to other sources.
    EXPECT_THAT(inputMatches(), ElementsAre("ip6 saddr 2001:db8::4 tcp dport 50000 accept"));
    auto again = firewall::reconcileAgentPortRule(cfg, "2001:db8::4");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    // The agent's own port, when it is not the default one.
    inputWith({"tcp dport 50000 accept"});
    // 5000 is a leading part of 50000, so a match on text instead of the whole number would remove
    // the wrong rule.
    cfg.agentPort = "5000";
    ASSERT_TRUE(firewall::reconcileAgentPortRule(cfg, "203.0.113.9"));
    EXPECT_THAT(inputMatches(), ElementsAre("tcp dport 50000 accept",
                                            "ip saddr 203.0.113.9 tcp dport 5000 accept"));
}

TEST_F(PortRulesTest, PortRulesAreAddedOnceAndRemovedByTheirExactPort) {
    inputWith({"ip saddr 10.0.0.0/8 tcp dport 2222 accept", "tcp dport 22 accept",
               "ip saddr 192.0.2.1 tcp dport 22 accept", "tcp dport 2222 accept"});
    const std::string saved = fileText("/etc/nftables.conf");
    // Port 2222 already has an accept without a source, so the call succeeds, adds no fifth rule
    // and leaves the file as it was.
    ASSERT_TRUE(
        firewall::addFirewallPortRule(cfg, {}, "2222", "SSH - Sichere Fernwartung des Servers"));
    EXPECT_EQ(fileText("/etc/nftables.conf"), saved);
    EXPECT_EQ(inputMatches().size(), 4u);

    // A leading zero is read as decimal: "02200" becomes port 2200 in both the live rule and the
    // file.
    ASSERT_TRUE(
        firewall::addFirewallPortRule(cfg, {}, "02200", "SSH - Sichere Fernwartung des Servers"));
    EXPECT_EQ(inputMatches().back(), "tcp dport 2200 accept");
    EXPECT_THAT(fileText("/etc/nftables.conf"), HasSubstr("tcp dport 2200 accept"));

    ASSERT_TRUE(firewall::removeFirewallPortRule({}, "22"));
    EXPECT_THAT(inputMatches(), ElementsAre("ip saddr 10.0.0.0/8 tcp dport 2222 accept",
                                            "tcp dport 2222 accept", "tcp dport 2200 accept"));
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("dport 22 accept")));

    const std::string before = fileText("/etc/nftables.conf");
    // This rule makes an unwanted save visible: if removing the absent port 9999 wrote the file,
    // 8080 would turn up in it.
    shell("nft add rule inet filter input tcp dport 8080 accept");  // live only
    ASSERT_TRUE(firewall::removeFirewallPortRule({}, "9999"));
    EXPECT_EQ(fileText("/etc/nftables.conf"), before);
}

// Texts that are no port or no address are refused before any nft run: the ruleset and the saved
// file stay as they were.
TEST_F(PortRulesTest, BadTextsAreRefusedBeforeNft) {
    inputWith({"tcp dport 22 accept"});
    const std::string ruleset = rulesetListing();
    const std::string saved = fileText("/etc/nftables.conf");
    // 0 and 65536 lie just outside the valid range 1 to 65535. "0x16" is 22 in hexadecimal, so
    // reading it that way would remove the rule set up above.
    for (const char* port :
         {"0", "65536", "", "22 accept; add table inet evil", "2 2", "-1", "0x16"}) {
        EXPECT_FALSE(firewall::addFirewallPortRule(cfg, {}, port, "x")) << port;
        EXPECT_FALSE(firewall::removeFirewallPortRule({}, port)) << port;
    }
    // The quote would end the comment string inside the nft command and let the rest be read as
    // further statements.
    EXPECT_FALSE(firewall::addFirewallPortRule(cfg, {}, "2200", "a\" accept; add table inet evil"));
    // Besides the appended statements, these are an address with a zone, a prefix above the 32
    // bits of IPv4, an octet with a leading zero and a host name.
    for (const char* source :
         {"1.2.3.4 accept; add table inet evil; add rule inet filter input ip saddr 1.2.3.4",
          "fe80::1%eth0", "1.2.3.4/33", "01.2.3.4", "example.org"}) {
        EXPECT_FALSE(firewall::reconcileAgentPortRule(cfg, source)) << source;
    }
    cfg.agentPort = "50000; add table inet evil";
    EXPECT_FALSE(firewall::reconcileAgentPortRule(cfg, ""));
    EXPECT_EQ(rulesetListing(), ruleset);
    EXPECT_EQ(fileText("/etc/nftables.conf"), saved);
}

TEST_F(PortRulesTest, AfterTheServiceFlushedEverythingAPortRuleKeepsTheHostReachable) {
    // A port other than 22 shows that the SSH rule expected below comes from the sshd
    // configuration.
    shell("printf 'Port 2022\\n' > /etc/ssh/sshd_config");
    firewall::SeedDefaultRules(cfg);
    shell("systemctl stop nftables");
    // Confirms that stopping the service really emptied the ruleset; otherwise the seeded rules
    // would satisfy the checks below.
    ASSERT_EQ(rulesetListing(), "");

    // One added port has to bring back the whole base first. A drop policy with the new rule alone
    // would cut off SSH and the agent.
    ASSERT_TRUE(firewall::addFirewallPortRule(cfg, {}, "8443", "Test"));
    const std::string input = chainListing("input");
    EXPECT_THAT(input, HasSubstr("policy drop;"));
    EXPECT_THAT(input, HasSubstr("ct state established,related accept"));
    EXPECT_THAT(input, HasSubstr("iif \"lo\" ip saddr 127.0.0.1 ip daddr 127.0.0.1 accept"));
    EXPECT_THAT(input, HasSubstr("tcp dport 2022 accept"));
    EXPECT_THAT(input, HasSubstr("tcp dport 50000 accept"));
    EXPECT_THAT(inputMatches().back(), "tcp dport 8443 accept");
    // Counts the commented rules of the rebuilt chain, so a change to the default rules changes
    // this number too.
    EXPECT_EQ(commentsOf(input).size(), 22u);

    // The service loads what was saved.
    shell("systemctl start nftables");
    EXPECT_EQ(chainListing("input"), input);
    EXPECT_EQ(runShell("systemctl is-active nftables").output, "active\n");
}

TEST_F(PortRulesTest, TheBaseOfAHostAlreadySetUpIsLeftAlone) {
    inputWith({"tcp dport 22 accept"});
    const std::string before = rulesetListing();
    auto added = firewall::ensureNftablesBase(cfg);
    ASSERT_TRUE(added) << added.error().text();
    // Zero means nothing was added. The chain holds a single rule, so the default rules are not
    // forced into a chain that already exists.
    EXPECT_EQ(*added, 0);
    EXPECT_EQ(rulesetListing(), before);

    // A script with one bad line changes nothing.
    auto batch = nft::applyScript(
        "add rule inet filter input tcp dport 81 accept\nadd rule inet filter nochain accept\n");
    // The first line is valid by itself, but nft applies a file as one transaction, so the missing
    // chain in the second line discards both.
    ASSERT_FALSE(batch);
    EXPECT_THAT(batch.error().text(), HasSubstr("nft -f: exit status 1: "));
    EXPECT_EQ(rulesetListing(), before);
}

TEST_F(PortRulesTest, AFailedSaveLeavesThePreviousFileByteForByte) {
    inputWith({"tcp dport 22 accept"});
    shell("chmod 0640 /etc/nftables.conf");
    const std::string saved = fileText("/etc/nftables.conf");
    // Live and saved rules now differ, so a save that got through would show up as a changed file.
    shell("nft add rule inet filter input tcp dport 23 accept");

    // The save runs where /etc is read-only, in a child with a mount namespace of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Private propagation keeps these mounts out of the parent's namespace. The bind gives
        // /etc a mount of its own, which can then be made read-only without touching the rest of
        // the tree. Exit status 2 means this set-up failed, 1 that the save wrongly succeeded and
        // 0 that it failed as expected. _exit keeps the forked child from running the test
        // program's exit handlers.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/etc", "/etc", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::_exit(2);
        }
        ::_exit(firewall::persistRuleset() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked first because the exit status has meaning only for a child that ended normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fileText("/etc/nftables.conf"), saved);

    // A save that can write keeps the file's mode.
    ASSERT_TRUE(firewall::persistRuleset());
    // Port 23 was added after the first save, so finding it proves that this save wrote the file.
    EXPECT_THAT(fileText("/etc/nftables.conf"), HasSubstr("tcp dport 23 accept"));
    EXPECT_EQ(modeOf("/etc/nftables.conf"), 0640);
}

}  // namespace
}  // namespace tamrel::test
