// The firewall routes through the API, against nft in the sandbox's own network namespace and the
// sandbox's systemctl, which starts (loads /etc/nftables.conf) and stops (flushes the ruleset)
// nftables as Debian's unit does.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nft_fixture.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The wrapper script in SetUpTestSuite spells this path out again, so both places have to change
// together.
constexpr const char* failBatchMarker = "/tmp/nftwrap/fail-batch";
// Has to match the comment the agent puts on its flood rules character for character, because the
// flood test counts the rules by searching the ruleset for this text.
constexpr const char* floodComment = "Flood-Protection - Verbindungsrate pro Quell-IP begrenzt";

// One agent serves the whole suite, and nothing in this class resets the ruleset between tests.
// Tests therefore find their rules by comment or compare with a snapshot taken just before the
// request, and do not assume an empty chain.
class FirewallRoutesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // nft on the agent's PATH: the real one, except that scripts fail while the marker exists.
        shell(
            "mkdir -p /tmp/nftwrap && printf '#!/bin/sh\\nif [ -e /tmp/nftwrap/fail-batch ] && "
            "[ \"$1\" = -f ]; then echo \"Error: injected\" >&2; exit 1; fi\\n"
            "exec /usr/sbin/nft \"$@\"\\n' > /tmp/nftwrap/nft && chmod 755 /tmp/nftwrap/nft");
        // The wrapper's directory comes first in PATH so that the agent finds it before the real
        // nft. The wrapper itself calls /usr/sbin/nft by its full path, otherwise it would find
        // itself again.
        startAgent({.env = {{"PATH", std::string("/tmp/nftwrap:") + std::getenv("PATH")}}});
    }

    // Also runs when a test stops early at a failed assertion. A marker left behind would make the
    // shared agent's nft scripts fail in the tests that follow.
    void TearDown() override { shell(std::string("rm -f ") + failBatchMarker); }

    // The listed rules of GET /api/v1/firewall/rules.
    static Json listed() {
        HttpResponse r = client->get("/api/v1/firewall/rules");
        // ASSERT macros need a function returning void, so a bad status is only recorded here and
        // the body is still parsed.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"];
    }

    // The listed rule with the comment, or null.
    static Json ruleWithComment(const std::string& comment) {
        // Asks the agent anew on each call, so the result shows the rules at that moment. The
        // first match wins, so a test's comments have to be unique.
        for (const Json& rule : listed()) {
            if (rule["comment"] == comment) return rule;
        }
        return nullptr;
    }
};

TEST_F(FirewallRoutesTest, RulesOfEveryShapeAreAddedListedReplacedAndDeleted) {
    // Returns the parsed answer, which rules out ASSERT inside the lambda; a refused rule is
    // recorded and the test goes on.
    auto add = [&](const Json& body) {
        HttpResponse r = client->post("/api/v1/firewall/rules", body);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json();
    };
    // Chain, protocol and action are sent in mixed case and come back in lower case. The answer
    // repeats the comment as it was sent, while the listing further down shows the form that was
    // stored.
    Json single = add({{"chain", "INPUT"},
                       {"protocol", "TCP"},
                       {"port", 8081},
                       {"action", "Accept"},
                       {"comment", "Single (port) / test"}});
    EXPECT_EQ(single["data"], Json({{"chain", "input"},
                                    {"protocol", "tcp"},
                                    {"port", 8081},
                                    {"action", "accept"},
                                    {"source", ""},
                                    {"comment", "Single (port) / test"}}));
    EXPECT_EQ(single["message"], "Firewall rule added successfully");
    // 8082 is sent twice. The listing and the saved file below both show the set as 8082, 8083, so
    // the duplicate has to go before or while the rule is stored.
    add({{"chain", "input"},
         {"protocol", "udp"},
         {"ports", {8082, 8083, 8082}},
         {"action", "accept"},
         {"comment", "Port set"}});
    // Without protocol and port the rule matches all traffic from the source network; the listing
    // then gives an empty protocol.
    add({{"chain", "input"},
         {"action", "drop"},
         {"source", "198.51.100.0/24"},
         {"comment", "Full block"}});
    // Commas and semicolons both separate sources. In nft an IPv4 and an IPv6 address need
    // different matches, so this one request becomes two rules: one for the two 203.0.113.x
    // addresses and one for the IPv6 prefix.
    add({{"chain", "input"},
         {"protocol", "tcp"},
         {"ports", {80, 443}},
         {"action", "reject"},
         {"source", "203.0.113.5, 2001:db8::/32;203.0.113.6"},
         {"comment", "Both families"}});

    const Json rules = listed();
    // Guards the indexed reads below. It is a lower bound because the chain also holds rules this
    // test did not add, such as the passive FTP range.
    ASSERT_GE(rules.size(), 4u);
    // Drop and reject rules are inserted at the top: the IPv6 rule ends up above the IPv4 one.
    EXPECT_EQ(rules[0]["source"], "2001:db8::/32");
    EXPECT_EQ(rules[0]["action"], "reject");
    EXPECT_EQ(rules[0]["ports"], "80, 443");
    EXPECT_EQ(rules[1]["source"], "203.0.113.5, 203.0.113.6");
    // This drop was first in the chain until the two reject rules were inserted above it, so the
    // newest block stands highest.
    EXPECT_EQ(rules[2]["source"], "198.51.100.0/24");
    EXPECT_EQ(rules[2]["protocol"], "");
    EXPECT_EQ(rules[2]["comment"], "Full block");
    // PUT and DELETE address a rule by its handle, so a listed rule without a positive one could
    // not be changed through the API.
    for (const Json& rule : rules) EXPECT_GT(rule["handle"].get<long>(), 0) << rule.dump();

    // The stored comment has lost the parentheses and the slash. The blanks on both sides of the
    // slash stay, which leaves two of them: "Single (port) / test" becomes "Single port  test".
    const Json port = ruleWithComment("Single port  test");
    // The replacement below takes its handle from this object, so the test cannot go on without
    // it.
    ASSERT_TRUE(port.is_object());
    EXPECT_EQ(port["ports"], "8081");
    const Json set = ruleWithComment("Port set");
    EXPECT_EQ(set["ports"], "8082, 8083");
    EXPECT_EQ(set["protocol"], "udp");
    // This rule is not added by the test; it is already in the ruleset and supplies the range
    // case.
    const Json range =
        ruleWithComment("FTP Passive - Daten-Ports fuer Passive-Mode (ProFTPD PassivePorts)");
    EXPECT_EQ(range["ports"], "49152-49999");
    // For a range the numeric port field holds the lower end, while ports keeps the whole range as
    // text.
    EXPECT_EQ(range["port"], 49152);
    // The service loads this file when it starts, so a rule present only in the running ruleset
    // would be gone after the next start.
    const std::string saved = fileText("/etc/nftables.conf");
    for (const char* text : {"tcp dport 8081 accept", "udp dport { 8082, 8083 } accept",
                             "ip saddr 198.51.100.0/24 drop",
                             "ip6 saddr 2001:db8::/32 tcp dport { 80, 443 } reject"}) {
        EXPECT_THAT(saved, HasSubstr(text));
    }

    // The body describes the new rule and the handle names the old one. Both are in the input
    // chain, which the removal of the old rule depends on.
    HttpResponse replaced = client->put("/api/v1/firewall/rules", {{"chain", "input"},
                                                                   {"protocol", "tcp"},
                                                                   {"port", 8090},
                                                                   {"action", "accept"},
                                                                   {"comment", "Replaced"},
                                                                   {"handle", port["handle"]}});
    EXPECT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(replaced.json()["message"], "Firewall rule updated successfully");
    EXPECT_TRUE(ruleWithComment("Single port  test").is_null());
    EXPECT_EQ(ruleWithComment("Replaced")["ports"], "8090");
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("dport 8081")));

    // The handle was read before the replacement above and still names the port set, since nft
    // does not renumber the remaining rules when others are added or deleted. The chain name is
    // accepted in upper case here too.
    HttpResponse deleted =
        client->send({.method = "DELETE",
                      .path = "/api/v1/firewall/rules",
                      .json = Json{{"chain", "INPUT"}, {"handle", set["handle"]}}});
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json()["message"], "Firewall rule deleted successfully");
    EXPECT_TRUE(ruleWithComment("Port set").is_null());
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("8082")));
}

TEST_F(FirewallRoutesTest, AFailedRuleLeavesNothingOfItAndAnUpdateInTheWrongChainKeepsBoth) {
    // Both the running ruleset and the saved file are recorded, since a half-finished request
    // could change either one alone.
    const std::string before = rulesetListing();
    const std::string saved = fileText("/etc/nftables.conf");
    // nft takes the IPv6 vector and refuses the second (an IPv4-mapped prefix under "ip").
    HttpResponse failed = client->post(
        "/api/v1/firewall/rules",
        {{"chain", "input"}, {"action", "drop"}, {"source", "2001:db8::1, ::ffff:192.0.2.0/120"}});
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["message"], "Failed to add firewall rule");
    EXPECT_THAT(failed.json()["error"].get<std::string>(), ::testing::StartsWith("nft add rule: "));
    // The IPv6 rule had already been accepted when the second one failed, so an equal listing
    // shows that it was taken out again.
    EXPECT_EQ(rulesetListing(), before);
    EXPECT_EQ(fileText("/etc/nftables.conf"), saved);

    // Goes into the output chain on purpose: the update below sends its handle together with the
    // input chain.
    HttpResponse added = client->post("/api/v1/firewall/rules", {{"chain", "output"},
                                                                 {"protocol", "tcp"},
                                                                 {"port", 9100},
                                                                 {"action", "accept"},
                                                                 {"comment", "Old output"}});
    ASSERT_EQ(added.status, 201);
    const Json old = ruleWithComment("Old output");
    // nft looks up a handle within the named chain. The new rule can be added to input, but the
    // delete then finds no such handle there.
    HttpResponse update = client->put("/api/v1/firewall/rules", {{"chain", "input"},
                                                                 {"protocol", "tcp"},
                                                                 {"port", 9101},
                                                                 {"action", "accept"},
                                                                 {"comment", "New input"},
                                                                 {"handle", old["handle"]}});
    EXPECT_EQ(update.status, 500) << update.body;
    EXPECT_EQ(update.json()["message"], "New rule added, but the old rule could not be removed");
    EXPECT_THAT(update.json()["error"].get<std::string>(),
                ::testing::StartsWith("nft delete rule: "));
    // The new rule is added before the old one is deleted, so a failed delete leaves one rule too
    // many and not a gap. The status is 500 although the new rule is in force.
    EXPECT_TRUE(ruleWithComment("New input").is_object());
    EXPECT_TRUE(ruleWithComment("Old output").is_object());
}

TEST_F(FirewallRoutesTest, BadInputLeavesTheRulesetAndTheFileUnchanged) {
    // An empty error or message means that the field is not compared for this case.
    struct Case {
        const char* method;
        Json body;
        long status;
        std::string error;
        std::string message;
    };
    // Valid as it stands for POST, so each case built from it fails only through the field it
    // changes. For PUT it is incomplete because it has no handle.
    const Json rule = {{"chain", "input"}, {"protocol", "tcp"}, {"port", 22}, {"action", "drop"}};
    // Works on a copy, so the cases do not affect each other.
    auto with = [&](const char* key, Json value) {
        Json body = rule;
        body[key] = std::move(value);
        return body;
    };
    const std::string injected =
        "1.2.3.4 accept; add table inet evil; add rule inet filter input ip saddr 1.2.3.4";
    const std::vector<Case> cases = {
        {"POST", with("chain", "prerouting"), 400, "invalid rule",
         "Chain must be one of: input, output, forward"},
        {"POST", with("action", "jump"), 400, "invalid rule",
         "Action must be one of: accept, drop, reject"},
        {"POST", with("protocol", "sctp"), 400, "invalid rule",
         "Protocol must be one of: tcp, udp"},
        {"POST", with("ports", {22, 70000}), 400, "invalid rule",
         "Port must be between 1 and 65535"},
        {"POST", with("source", injected), 400, "invalid source",
         "Source must be a valid IP address or CIDR: invalid IP address: accept"},
        {"POST", with("source", "example.org"), 400, "invalid source",
         "Source must be a valid IP address or CIDR: invalid IP address: example.org"},
        {"POST", with("chain", ""), 400, "", "Invalid request body"},
        {"PUT", with("handle", -1), 400, "invalid handle", "Handle must be a non-negative integer"},
        {"PUT", rule, 400, "", "Invalid request body"},
        {"PUT",
         [&] {
             // The helper changes a single key, so the case that needs both a usable handle and a
             // bad source is put together here.
             Json b = with("handle", 5);
             b["source"] = injected;
             return b;
         }(),
         400, "invalid source", ""},
        {"DELETE",
         {{"chain", "input"}, {"handle", -1}},
         400,
         "invalid handle",
         "Handle must be a non-negative integer"},
        {"DELETE", {{"chain", "input"}, {"handle", 0}}, 400, "", "Invalid request body"},
        {"DELETE",
         {{"chain", "input; flush ruleset"}, {"handle", 4}},
         400,
         "invalid chain",
         "Chain must be one of: input, output, forward"},
        {"DELETE",
         {{"chain", "input"}, {"handle", "4; flush ruleset"}},
         400,
         "",
         "Invalid request body"},
    };
    // Taken once before all cases and compared once after them: a change shows up, but not which
    // case made it.
    const std::string before = rulesetListing();
    const std::string saved = fileText("/etc/nftables.conf");
    for (const Case& c : cases) {
        // Failures inside the loop name the method and body, because every case runs through the
        // same lines.
        SCOPED_TRACE(std::string(c.method) + " " + c.body.dump());
        HttpResponse r =
            client->send({.method = c.method, .path = "/api/v1/firewall/rules", .json = c.body});
        EXPECT_EQ(r.status, c.status) << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(r.json()["error"], c.error);
        }
        if (!c.message.empty()) {
            EXPECT_EQ(r.json()["message"], c.message);
        }
        EXPECT_TRUE(r.json()["data"].is_null());
    }
    EXPECT_EQ(rulesetListing(), before);
    EXPECT_EQ(fileText("/etc/nftables.conf"), saved);
    // The listing after the loop was just found equal to this one, so the check covers the state
    // before and after the cases.
    EXPECT_THAT(before, Not(HasSubstr("evil")));
}

TEST_F(FirewallRoutesTest, FloodProtectionIsOneRebuiltPairOrNothing) {
    // Without a state file the agent has to report its defaults: switched off, 60 per second.
    shell("rm -f /etc/tamrel/floodprotection.json");
    HttpResponse fresh = client->get("/api/v1/firewall/flood");
    EXPECT_EQ(fresh.json()["data"], Json({{"enabled", false}, {"rate_per_second", 60}}));

    // Enabling twice has to replace the pair of rules. If the second request added to the first,
    // the count below would be 4 instead of 2.
    for (int i = 0; i < 2; ++i) {
        HttpResponse on =
            client->post("/api/v1/firewall/flood", {{"enabled", true}, {"rate_per_second", 20}});
        ASSERT_EQ(on.status, 200) << on.body;
        EXPECT_EQ(on.json()["data"], Json({{"enabled", true}, {"rate_per_second", 20}}));
    }
    EXPECT_EQ(fileText("/etc/tamrel/floodprotection.json"),
              R"({"enabled":true,"rate_per_second":20})");
    EXPECT_EQ(modeOf("/etc/tamrel/floodprotection.json"), 0644);
    const std::vector<std::string> rules = ruleLines(chainListing("input"));
    ASSERT_GE(rules.size(), 2u);
    // The burst follows the rate: 20 per second also allows a burst of 20 packets.
    const std::string limit = " saddr limit rate over 20/second burst 20 packets } drop comment";
    // The pair has to stand at the top of the chain. Rules are tried in order, so an accept for
    // one of these ports placed above it would let connections through uncounted.
    EXPECT_THAT(rules[0], HasSubstr("ct state new tcp dport { 21, 22, 25, 80, 443 } add "
                                    "@tamrel_flood6 { ip6" +
                                    limit));
    EXPECT_THAT(rules[1], HasSubstr("add @tamrel_flood4 { ip" + limit));
    EXPECT_EQ(runShell("nft list ruleset | grep -c '" + std::string(floodComment) + "'").output,
              "2\n");
    EXPECT_EQ(runShell("nft list set inet filter tamrel_flood4").status, 0);
    EXPECT_THAT(fileText("/etc/nftables.conf"), HasSubstr("set tamrel_flood6 {"));

    // A failed enable keeps the rules and the state it replaces.
    const std::string before = rulesetListing();
    // Fails the request at the point where the agent hands nft a script. The rate of 5 differs
    // from the active 20, so a partly applied change would be visible in the rules or in the state
    // file.
    shell(std::string("touch ") + failBatchMarker);
    HttpResponse failed =
        client->post("/api/v1/firewall/flood", {{"enabled", true}, {"rate_per_second", 5}});
    // Removed before the checks, because the request to switch off below needs a working nft
    // again.
    shell(std::string("rm -f ") + failBatchMarker);
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["message"], "Flood-Protection konnte nicht angewendet werden");
    EXPECT_EQ(rulesetListing(), before);
    EXPECT_EQ(fileText("/etc/tamrel/floodprotection.json"),
              R"({"enabled":true,"rate_per_second":20})");

    // A rate that makes no sense does not stop the protection from being switched off; the answer
    // replaces -4 with the default of 60.
    HttpResponse off =
        client->post("/api/v1/firewall/flood", {{"enabled", false}, {"rate_per_second", -4}});
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.json()["data"], Json({{"enabled", false}, {"rate_per_second", 60}}));
    // The common prefix covers both sets and the rules that refer to them.
    EXPECT_THAT(rulesetListing(), Not(HasSubstr("tamrel_flood")));
    EXPECT_THAT(fileText("/etc/nftables.conf"), Not(HasSubstr("tamrel_flood")));

    HttpResponse bad = client->send({.method = "POST",
                                     .path = "/api/v1/firewall/flood",
                                     .body = "not json",
                                     .contentType = "application/json"});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["message"], "Ungültige Anfrage");
}

TEST_F(FirewallRoutesTest, TheSwitchAndARuleAddedAfterTheServiceFlushedEverything) {
    HttpResponse on = client->post("/api/v1/firewall/toggle", {{"enabled", true}});
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["message"], "Firewall started successfully");
    EXPECT_EQ(client->get("/api/v1/firewall/status").json()["data"],
              Json({{"active", true}, {"backend", "nftables"}}));

    // A body without the enabled field counts as false, so an empty object switches the firewall
    // off.
    HttpResponse off = client->post("/api/v1/firewall/toggle", Json::object());
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.json()["data"], Json({{"enabled", false}}));
    EXPECT_EQ(client->get("/api/v1/firewall/status").json()["data"]["active"], false);
    // Stopping the service flushes everything, including the table and chains that the agent's
    // rules live in.
    EXPECT_EQ(rulesetListing(), "");
    HttpResponse empty = client->get("/api/v1/firewall/rules");
    // With no table left the listing is an empty array, not an error.
    EXPECT_EQ(empty.json()["data"], Json::array());

    // There is no input chain to add to at this point, so the agent has to rebuild its base
    // ruleset before this rule can go in.
    HttpResponse added = client->post("/api/v1/firewall/rules", {{"chain", "input"},
                                                                 {"protocol", "tcp"},
                                                                 {"port", 8443},
                                                                 {"action", "accept"},
                                                                 {"comment", "After the flush"}});
    EXPECT_EQ(added.status, 201) << added.body;
    // The rebuilt input chain drops by default, so the agent must still answer, and the base rules
    // for SSH and the agent have to be back along with the new one.
    EXPECT_EQ(client->get("/health").status, 200);
    EXPECT_TRUE(ruleWithComment("SSH - Sichere Fernwartung des Servers").is_object());
    EXPECT_TRUE(ruleWithComment("Agent - Interne Kommunikation Controller-Agent").is_object());
    EXPECT_THAT(chainListing("input"), HasSubstr("policy drop;"));

    // Only the start command is made to fail, and the injection is cleared right after the request
    // so that it does not reach later tests.
    injectSystemctlFailure("start nftables");
    HttpResponse refused = client->post("/api/v1/firewall/toggle", {{"enabled", true}});
    clearSystemctlFailures();
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json()["message"], "Failed to start nftables");
    EXPECT_THAT(refused.json()["error"].get<std::string>(),
                ::testing::StartsWith("systemctl start nftables: "));
}

}  // namespace
}  // namespace tamrel::test
