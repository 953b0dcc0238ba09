// The start-up convergence of the firewall against nft in the sandbox's own network namespace:
// the default input rules, the SMTP and demonstration egress blocks, the saved ruleset, and the
// values from outside (SSH port, agent port, trusted source) that must never reach nft unchecked.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "firewall/nft_base.hpp"
#include "firewall/seed_default_rules.hpp"
#include "nft_fixture.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the rule seeding inside the test process, or once through a started agent, then reads the
// live chains and the saved ruleset file back as text. A rule is identified by its comment, so
// these German strings have to match the seeded ones exactly. The fixture returns firewall, user
// database, sshd configuration and environment to a known state before each test, since the tests
// change all of them. Order matters too: the list below is compared element by element with the
// input chain, and tests pick entries by index (3 SSH, 4 HTTP, 8 agent), so a new entry before
// those shifts them.
const std::vector<std::string> inputComments = {
    "Bestehende Verbindungen - Antworten auf ausgehende Anfragen erlauben",
    "Loopback - Lokale Kommunikation zwischen Diensten (nur echtes 127.0.0.1, nicht "
    "pasta-Pseudo-Loopback)",
    "Loopback IPv6 - Lokale Kommunikation zwischen Diensten",
    "SSH - Sichere Fernwartung des Servers",
    "HTTP - Webseiten unverschluesselt",
    "HTTPS - Webseiten verschluesselt (SSL/TLS)",
    "QUIC/HTTP3 - Schnelles Webprotokoll (UDP)",
    "Panel-UI - tamrel Sitedesk (HTTPS)",
    "Agent - Interne Kommunikation Controller-Agent",
    "SMTP - E-Mail-Empfang (Postfix)",
    "SMTPS - E-Mail-Versand verschluesselt",
    "Submission - E-Mail-Versand fuer Clients (STARTTLS)",
    "IMAPS - E-Mail-Abruf verschluesselt (Dovecot)",
    "POP3S - E-Mail-Abruf POP3 verschluesselt",
    "FTP - Dateiuebertragung (ProFTPD)",
    "FTPS - Dateiuebertragung verschluesselt",
    "FTP Passive - Daten-Ports fuer Passive-Mode (ProFTPD PassivePorts)",
    "DNS TCP - Namensaufloesung TCP (PowerDNS)",
    "DNS UDP - Namensaufloesung UDP (PowerDNS)",
    "Ping - Server-Erreichbarkeit pruefen (ICMP)",
    "ICMPv6 - Neighbor Discovery/NDP (zwingend fuer IPv6-Konnektivitaet)",
};

// Comments of the output chain. The tests expect the accepts for loopback, root and postfix ahead
// of smtpDrop, because nft stops at the first verdict in a chain and an accept behind the drop
// would have no effect.
const std::string apacheGuard = "Apache-Backend - nur Nginx und root erreichen 127.0.0.1:7080";
const std::string loopbackEgress = "Egress Loopback - lokale Submission (127.0.0.1) erlaubt";
const std::string rootEgress = "SMTP-Egress erlaubt fuer root (MTA-Zustellung)";
const std::string postfixEgress = "SMTP-Egress erlaubt fuer Postfix (MTA-Zustellung)";
const std::string smtpDrop =
    "SMTP-Egress-Block - Kunden koennen nicht direkt zu fremden MX (Spam-Schutz)";

std::string demoComment(const std::string& port) {
    return "Demo-Egress-Block Port " + port + " - Demo darf nicht zu fremden Hosts egressen";
}

// The rule line of the input chain that carries `comment`, or "".
std::string inputRule(const std::string& comment) {
    // The search includes the word comment and both quotes, so only a whole comment matches: the
    // short "Loopback - Lokale Kommunikation zwischen Diensten" does not find the longer scoped
    // loopback rule that begins with the same words.
    for (const std::string& line : ruleLines(chainListing("input"))) {
        if (line.find("comment \"" + comment + "\"") != std::string::npos) return line;
    }
    return "";
}

class DefaultRulesTest : public ::testing::Test {
  protected:
    // Runs once for the suite and prepares both variants under /tmp, so that a test can swap
    // /etc/passwd with a plain copy. The made-up uid 1234 is used only where the sandbox has no
    // postfix account yet.
    static void SetUpTestSuite() {
        // The full user database, with a postfix account, and a copy without it.
        shell(
            "cp /etc/passwd /tmp/passwd.full && (grep -q '^postfix:' /tmp/passwd.full || "
            "echo 'postfix:x:1234:1234::/var/spool/postfix:/usr/sbin/nologin' >> "
            "/tmp/passwd.full) && sed '/^postfix:/d' /tmp/passwd.full > /tmp/passwd.bare");
    }

    // Undoes what an earlier test may have left behind: the passwd without postfix, another SSH
    // port, the two environment variables. gtest builds a new fixture object for each test, so cfg
    // needs only its port set here.
    void SetUp() override {
        resetFirewall();
        shell(
            "cp /tmp/passwd.full /etc/passwd && rm -f /etc/ssh/sshd_config.d/tamrel.conf && "
            "mkdir -p /etc/ssh && printf 'Port 22\\n' > /etc/ssh/sshd_config");
        ::unsetenv("AGENT_TRUSTED_SOURCE");
        ::unsetenv("AGENT_DEMO_EGRESS");
        cfg.agentPort = "50000";
    }

    Config cfg;
};

TEST_F(DefaultRulesTest, AnEmptyNamespaceGetsEveryRuleAndTheSavedFileReloadsTheSameRuleset) {
    firewall::SeedDefaultRules(cfg);

    const std::string input = chainListing("input");
    EXPECT_THAT(commentsOf(input), ElementsAreArray(inputComments));
    EXPECT_THAT(input, HasSubstr("policy drop;"));
    EXPECT_THAT(
        commentsOf(chainListing("output")),
        ElementsAreArray({apacheGuard, loopbackEgress, rootEgress, postfixEgress, smtpDrop}));
    EXPECT_THAT(chainListing("forward"), HasSubstr("policy drop;"));
    // The comparison starts at the first character of the rule, so an address match in front of
    // the port would fail it. The 22 characters end inside the word "comment", which also shows
    // that nothing stands between accept and the comment.
    EXPECT_EQ(inputRule(inputComments[3]).substr(0, 22), "tcp dport 22 accept co");
    EXPECT_EQ(inputRule(inputComments[8]).substr(0, 25), "tcp dport 50000 accept co");

    const std::string saved = fileText("/etc/nftables.conf");
    const std::string before = rulesetListing();
    // The flush at the head makes loading the file replace the ruleset instead of adding to it.
    // Without it, a reload over live rules would double them.
    EXPECT_EQ(saved, "#!/usr/sbin/nft -f\nflush ruleset\n\n" + before);
    shell("nft flush ruleset && nft -f /etc/nftables.conf");
    EXPECT_EQ(rulesetListing(), before);
}

TEST_F(DefaultRulesTest, ASecondStartOnlyListsAndSavesNothing) {
    firewall::SeedDefaultRules(cfg);
    struct stat first {};
    ASSERT_EQ(::stat("/etc/nftables.conf", &first), 0);
    const std::string before = rulesetListing();

    // Every nft run of the second start is recorded by a wrapper in front of the real program.
    shell(
        "mkdir -p /tmp/nftlog && printf '#!/bin/sh\\necho \"$*\" >> /tmp/nftlog/calls\\n"
        "exec /usr/sbin/nft \"$@\"\\n' > /tmp/nftlog/nft && chmod 755 /tmp/nftlog/nft && "
        "rm -f /tmp/nftlog/calls");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // PATH. The wrapper calls the real program by its absolute path, otherwise it would find
    // itself through the changed PATH and loop.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/tmp/nftlog:" + path).c_str(), 1);
    firewall::SeedDefaultRules(cfg);
    ::setenv("PATH", path.c_str(), 1);

    const std::string calls = fileText("/tmp/nftlog/calls");
    // Without this check the loop below would pass on an empty log, for example if the wrapper was
    // never reached.
    EXPECT_FALSE(calls.empty());
    for (const std::string& call : ruleLines(calls)) {
        EXPECT_TRUE(call.starts_with("list ") || call.starts_with("-a list ")) << call;
    }
    struct stat second {};
    ASSERT_EQ(::stat("/etc/nftables.conf", &second), 0);
    // An unchanged inode number shows that no new file was moved into the place of the saved one.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(rulesetListing(), before);
}

TEST_F(DefaultRulesTest, DebiansStockRulesetIsTurnedToDropWithEveryRule) {
    loadDebianStockRuleset();
    firewall::SeedDefaultRules(cfg);
    const std::string input = chainListing("input");
    EXPECT_THAT(input, HasSubstr("policy drop;"));
    EXPECT_THAT(commentsOf(input), ElementsAreArray(inputComments));
    // Only input and forward are turned to drop. The output chain keeps its accept policy and
    // blocks through single rules.
    EXPECT_THAT(chainListing("output"), HasSubstr("policy accept;"));
    EXPECT_THAT(chainListing("forward"), HasSubstr("policy drop;"));
    EXPECT_THAT(
        commentsOf(chainListing("output")),
        ElementsAreArray({apacheGuard, loopbackEgress, rootEgress, postfixEgress, smtpDrop}));
}

TEST_F(DefaultRulesTest, ADeletedRuleComesBackAndTheUnscopedLoopbackRuleGoes) {
    firewall::SeedDefaultRules(cfg);
    const std::string http = inputComments[4];
    // nft deletes a rule by its handle, so the handle is cut out of the listing first. The quotes
    // in the grep pattern keep it to the rule with exactly this comment.
    shell("h=$(nft -a list chain inet filter input | grep '\"" + http +
          "\"' | sed 's/.*# handle //') && nft delete rule inet filter input handle $h");
    shell(
        "nft add rule inet filter input iif lo accept comment "
        "'\"Loopback - Lokale Kommunikation zwischen Diensten\"'");
    const std::string savedBefore = fileText("/etc/nftables.conf");

    firewall::SeedDefaultRules(cfg);
    const std::vector<std::string> comments = commentsOf(chainListing("input"));
    // The count alone proves little: the manual changes already left 21 rules (21 - 1 + 1), and
    // seeding adds HTTP and removes the unscoped rule, which gives 21 again. The two checks after
    // it tell the states apart. The restored rule stands last because it is appended, not put back
    // in its old place.
    ASSERT_EQ(comments.size(), 21u);
    EXPECT_EQ(comments.back(), http);
    EXPECT_THAT(chainListing("input"), Not(HasSubstr("iif \"lo\" accept")));
    EXPECT_NE(fileText("/etc/nftables.conf"), savedBefore);

    // Only the unscoped rule: it goes and the ruleset is saved all the same.
    shell(
        "nft add rule inet filter input iif lo accept comment "
        "'\"Loopback - Lokale Kommunikation zwischen Diensten\"'");
    // Puts the unscoped rule into the saved file first. Otherwise the file would never have held
    // it, and the last check would pass even if seeding had not saved again.
    firewall::persistRuleset();
    firewall::SeedDefaultRules(cfg);
    EXPECT_EQ(commentsOf(chainListing("input")).size(), 21u);
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("iif \"lo\" accept")));
}

TEST_F(DefaultRulesTest, APostfixAccountCreatedLaterIsAllowedAheadOfTheDrop) {
    shell("cp /tmp/passwd.bare /etc/passwd");
    firewall::SeedDefaultRules(cfg);
    EXPECT_THAT(commentsOf(chainListing("output")),
                ElementsAreArray({apacheGuard, loopbackEgress, rootEgress, smtpDrop}));

    shell("cp /tmp/passwd.full /etc/passwd");
    firewall::SeedDefaultRules(cfg);
    // The chain already ends in the drop when the account appears, so the new accept has to be
    // inserted before it, not appended.
    EXPECT_THAT(
        commentsOf(chainListing("output")),
        ElementsAreArray({apacheGuard, loopbackEgress, rootEgress, postfixEgress, smtpDrop}));
    const std::string uid = runShell("id -u postfix").output;
    // The output of id ends in a newline, which is cut off: "1234\n" becomes "1234".
    EXPECT_THAT(chainListing("output"),
                HasSubstr("meta skuid " + uid.substr(0, uid.find('\n')) + " tcp dport 25 accept"));
}

TEST_F(DefaultRulesTest, TheDemonstrationBlockOnlyForExactlyTrue) {
    for (const char* value : {"TRUE", "1", " true"}) {
        ::setenv("AGENT_DEMO_EGRESS", value, 1);
        firewall::SeedDefaultRules(cfg);
        // The chain is not reset between the values, so the count staying at 5 also shows that
        // repeated seeding adds no duplicates.
        EXPECT_EQ(commentsOf(chainListing("output")).size(), 5u) << value;
    }
    ::setenv("AGENT_DEMO_EGRESS", "true", 1);
    firewall::SeedDefaultRules(cfg);
    std::vector<std::string> expected;
    // The order is that of the chain, not of the port numbers. These six rules must stand before
    // the five existing ones, although those were seeded first by the loop above.
    for (const char* port : {"3306", "22", "21", "587", "465", "25"}) {
        expected.push_back(demoComment(port));
    }
    for (const std::string& c :
         {apacheGuard, loopbackEgress, rootEgress, postfixEgress, smtpDrop}) {
        expected.push_back(c);
    }
    EXPECT_THAT(commentsOf(chainListing("output")), ElementsAreArray(expected));
    EXPECT_THAT(chainListing("output"), HasSubstr("oifname != \"lo\" tcp dport 3306 drop"));
}

TEST_F(DefaultRulesTest, TheAgentRuleFollowsTheTrustedSourceAndTheAgentPort) {
    struct Case {
        const char* source;
        const char* port;
        std::string rule;
    };
    // Covers a plain IPv4 source, an IPv6 source with spaces and capitals that is listed trimmed
    // and in lower case, a source of white space only that counts as none, and an empty source
    // with another port.
    const Case cases[] = {
        {"203.0.113.7", "50000", "ip saddr 203.0.113.7 tcp dport 50000 accept"},
        {" 2001:DB8::7 ", "50000", "ip6 saddr 2001:db8::7 tcp dport 50000 accept"},
        {" \t ", "50000", "tcp dport 50000 accept"},
        {"", "50123", "tcp dport 50123 accept"},
    };
    for (const Case& c : cases) {
        // Each case starts from a reset firewall, so an agent rule from the case before cannot be
        // the one found.
        resetFirewall();
        ::setenv("AGENT_TRUSTED_SOURCE", c.source, 1);
        cfg.agentPort = c.port;
        firewall::SeedDefaultRules(cfg);
        EXPECT_THAT(inputRule(inputComments[8]), HasSubstr(c.rule + " comment")) << c.source;
    }
}

TEST_F(DefaultRulesTest, TheSSHPortIsReadAsADecimalNumber) {
    shell("printf 'Port 0022\\n' > /etc/ssh/sshd_config");
    firewall::SeedDefaultRules(cfg);
    // The leading zeros must not turn the number into an octal one, which would open port 18
    // instead of 22.
    EXPECT_THAT(inputRule(inputComments[3]), HasSubstr("tcp dport 22 accept"));
}

// Values that are no address or no port add nothing from them, log a warning, and reach no nft
// command; the other rules are still there.
TEST_F(DefaultRulesTest, BadValuesAddNothingFromThemThroughTheAgentsStart) {
    resetFirewall();
    shell("printf 'Port 22; add table inet evil1\\n' > /etc/ssh/sshd_config");
    AgentProcess agent;
    ASSERT_TRUE(agent.start({.env = {{"AGENT_TRUSTED_SOURCE",
                                      "1.2.3.4 accept; add table inet evil2; add rule inet "
                                      "filter input ip saddr 1.2.3.4"}}}));
    // Waits for the seeding to finish before the ruleset is read, because the agent runs as a
    // process of its own.
    EXPECT_TRUE(agent.waitForLog("default firewall rules seeded"));
    auto warned = [&](const std::string& msg) {
        return agent.waitForLog([&](const Json& e) {
            // The defaults let log entries without a level or msg field simply not match. A result
            // of 0 from find means that the message begins with the text, so the details after it
            // are free to vary.
            return e.value("level", "") == "WARN" && e.value("msg", "").find(msg) == 0;
        });
    };
    EXPECT_TRUE(warned("firewall: SSH port is no port number")) << agent.output();
    EXPECT_TRUE(warned("firewall: AGENT_TRUSTED_SOURCE is no address")) << agent.output();

    const std::string ruleset = rulesetListing();
    EXPECT_THAT(ruleset, Not(HasSubstr("evil")));
    EXPECT_THAT(ruleset, Not(HasSubstr("1.2.3.4")));
    const std::vector<std::string> comments = commentsOf(chainListing("input"));
    // 21 rules less the SSH and the agent rule. A bad trusted source leaves the agent rule out
    // altogether and does not fall back to one that admits every address, as an empty source does.
    EXPECT_EQ(comments.size(), 19u);
    EXPECT_EQ(inputRule(inputComments[3]), "");
    EXPECT_EQ(inputRule(inputComments[8]), "");
}

}  // namespace
}  // namespace tamrel::test
