// Opening PostgreSQL 15 to the panel's address: the drop-in, the pg_hba.conf line and the nft
// rule in the sandbox's own network namespace, with the panel as a second address on loopback
// whose client then logs in with a role's password.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/file_exists.hpp"
#include "host/firewall/nft_fixture.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The tests post an address to the agent's route and compare its answer with the files in the
// cluster's configuration directory, the nft input chain and the recorded systemctl calls. One
// agent, one server and the pg_hba.conf text read at suite start are shared. SetUp rebuilds the
// firewall, and TearDown puts the files back and restarts the server, so a test does not build on
// the one before it. Requests go out through client, or through panelClient when the address the
// connection comes from matters.
constexpr const char* panelAddress = "192.0.2.10";
constexpr const char* confDir = "/etc/postgresql/15/main";
// Whether this file already exists goes with how the server is told: the call that creates it
// restarts PostgreSQL, a later one only reloads.
constexpr const char* dropIn = "/etc/postgresql/15/main/conf.d/tamrel-remote.conf";
constexpr const char* hbaPath = "/etc/postgresql/15/main/pg_hba.conf";
constexpr const char* ruleComment = "tamrel-pg-remote";

std::string hbaLine(const std::string& address) {
    return "host\tall\tall\t" + address + "/32\tscram-sha-256\t# tamrel-remote-access";
}

class PGRemoteAccessTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        psqlSuperuser("CREATE ROLE panel LOGIN PASSWORD 'panel-secret'");
        shell(std::string("ip addr add ") + panelAddress + "/32 dev lo");
        // Read before any request is sent, because TearDown writes this text back after every
        // test.
        originalHba = fileText(hbaPath);
        startAgent();
        panelClient = std::make_unique<HttpClient>(replaceHost(agent->baseUrl(), panelAddress),
                                                   agent->token());
    }
    static void TearDownTestSuite() {
        // The client is static and would otherwise outlive the suite, so it goes before the base
        // class tears down.
        panelClient.reset();
        AgentSuite::TearDownTestSuite();
    }

    // Input of table inet filter drops what it does not accept, so port 5432 opens to the panel
    // only through the route's rule: everything else passes, loopback's own address included.
    void SetUp() override {
        resetFirewall();
        shell(
            "nft add table inet filter && nft add chain inet filter input "
            "'{ type filter hook input priority 0; policy drop; }' && "
            "nft add rule inet filter input ct state established,related accept && "
            "nft add rule inet filter input ip saddr 127.0.0.1 accept && "
            "nft add rule inet filter input tcp dport != 5432 accept");
    }
    void TearDown() override {
        clearSystemctlFailures();
        writeHba(originalHba);
        // PostgreSQL takes listen_addresses only at start, so removing the drop-in needs a
        // restart, not a reload. It comes after the pg_hba.conf text is restored, so the server
        // starts on both original settings.
        shell(std::string("rm -f ") + dropIn + " && pg_ctlcluster 15 main restart");
    }

    // pg_hba.conf as the cluster's owner keeps it, so the server can still read it.
    static void writeHba(const std::string& content) {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(fs::writeFileAtomic(hbaPath, content, 0640));
        shell(std::string("chown postgres:postgres ") + hbaPath);
    }

    static std::string replaceHost(std::string url, const std::string& host) {
        return url.replace(url.find("127.0.0.1"), 9, host);
    }
    static HttpResponse ensure(const Json& body) {
        return client->post("/api/v1/system/postgres-remote-access", body);
    }
    // The panel's tool logging in from the panel's address with the role's password.
    static CommandResult panelLogin() {
        // Dropped packets bring no refusal, so the five-second limit is what ends a blocked
        // attempt. The -qAt options reduce a successful answer to the bare value, "42" and a
        // newline.
        return runShell(
            std::string("PGPASSWORD=panel-secret PGCONNECT_TIMEOUT=5 psql -X -qAt -h ") +
            panelAddress + " -U panel -d postgres -c 'SELECT 42'");
    }
    // The input rules that carry the route's comment.
    static std::vector<std::string> remoteRules() {
        std::vector<std::string> rules;
        // Filtering by comment leaves out the rules SetUp added, and the chain's order is kept, so
        // tests can check rules by position.
        for (const std::string& line : ruleLines(chainListing("input"))) {
            if (line.find(ruleComment) != std::string::npos) rules.push_back(line);
        }
        return rules;
    }

    static inline std::string originalHba;
    static inline std::unique_ptr<HttpClient> panelClient;  // connects from the panel's address
};

TEST_F(PGRemoteAccessTest, AnEmptyBodyAdmitsTheCallersOwnAddressAndASecondCallOnlyReloads) {
    // Shows the port is closed at first; without this, the successful login below would prove
    // nothing about the route.
    EXPECT_NE(panelLogin().status, 0);

    // Remembers how many calls there were, so callsSince returns just those made by the request
    // that follows.
    size_t before = systemctlCalls().size();
    HttpResponse first =
        panelClient->send({.method = "POST",
                           .path = "/api/v1/system/postgres-remote-access",
                           .headers = {"X-Forwarded-For: 203.0.113.9", "X-Real-IP: 203.0.113.9"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json(), Json::parse(R"({"data":{"panel_ip":"192.0.2.10","restarted":true},
        "error":null,"message":"PostgreSQL-Fernzugriff für Panel-IP eingerichtet"})"));
    EXPECT_THAT(callsSince(before), ElementsAre("restart postgresql"));

    EXPECT_EQ(fileText(dropIn),
              "# tamrel: allow panel-side Adminer to reach this node's PostgreSQL\n"
              "listen_addresses = '*'\n");
    EXPECT_EQ(modeOf(dropIn), 0644u);
    // The route appends a blank line and then its entry, leaving the earlier text untouched.
    EXPECT_EQ(fileText(hbaPath), originalHba + "\n" + hbaLine(panelAddress) + "\n");
    EXPECT_THAT(remoteRules(), ElementsAre("ip saddr 192.0.2.10 tcp dport 5432 accept comment "
                                           "\"tamrel-pg-remote\""));
    // This login needs all three changes at once: the server listening on the address, the nft
    // rule and the pg_hba.conf entry.
    CommandResult login = panelLogin();
    EXPECT_EQ(login.status, 0) << login.output;
    EXPECT_EQ(login.output, "42\n");

    before = systemctlCalls().size();
    // The spaces and the tab around the address are trimmed, so it is recognised as the one
    // already admitted and neither line nor rule is added twice.
    HttpResponse second = ensure({{"panel_ip", "  192.0.2.10\t"}});
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json()["data"], Json::parse(R"({"panel_ip":"192.0.2.10","restarted":false})"));
    EXPECT_THAT(callsSince(before), ElementsAre("reload postgresql"));
    EXPECT_EQ(fileText(hbaPath), originalHba + "\n" + hbaLine(panelAddress) + "\n");
    EXPECT_EQ(remoteRules().size(), 1u);
    EXPECT_EQ(panelLogin().status, 0);
}

TEST_F(PGRemoteAccessTest, EveryAddressGetsItsOwnLineAndRuleUnlessItsFieldIsThere) {
    // A commented-out line naming the address counts as present; the rule is still added.
    writeHba(originalHba + "# host all all 5.6.7.8/32 md5\n");
    for (const char* address : {"11.2.3.4", "1.2.3.4", "5.6.7.8"}) {
        HttpResponse r = ensure({{"panel_ip", address}});
        EXPECT_EQ(r.status, 200) << address << r.body;
    }
    EXPECT_EQ(fileText(hbaPath), originalHba + "# host all all 5.6.7.8/32 md5\n\n" +
                                     hbaLine("11.2.3.4") + "\n\n" + hbaLine("1.2.3.4") + "\n");
    std::vector<std::string> rules = remoteRules();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_THAT(rules[0], HasSubstr("ip saddr 11.2.3.4 tcp dport 5432 accept"));
    EXPECT_THAT(rules[1], HasSubstr("ip saddr 1.2.3.4 tcp dport 5432 accept"));
    EXPECT_THAT(rules[2], HasSubstr("ip saddr 5.6.7.8 tcp dport 5432 accept"));
}

TEST_F(PGRemoteAccessTest, AnAddressThatIsNoIPv4AddressChangesNothing) {
    // Run before and after the requests, so both snapshots cover the same directory.
    auto state = [] { return hostState({confDir}); };
    auto before = state();
    std::string ruleset = rulesetListing();
    size_t calls = systemctlCalls().size();
    // Besides a host name and IPv6 forms, these are near misses: a prefix length, a missing octet
    // and a trailing semicolon, each to be refused whole rather than cut down to a valid part.
    for (const char* bad :
         {"db.example.com", "2001:db8::1", "::ffff:1.2.3.4", "1.2.3.4/32", "1.2.3", "1.2.3.4;"}) {
        HttpResponse r = ensure({{"panel_ip", bad}});
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.json(), Json::parse(R"({"data":null,"error":"invalid panel_ip",
                                            "message":"Ungültige Panel-IP"})"))
            << bad;
    }
    // An empty body from an IPv6 peer names an IPv6 address.
    HttpClient ipv6(replaceHost(agent->baseUrl(), "[::1]"), agent->token());
    HttpResponse fromIPv6 = ipv6.post("/api/v1/system/postgres-remote-access", Json::object());
    EXPECT_EQ(fromIPv6.status, 400) << fromIPv6.body << fromIPv6.error;

    // Files, ruleset and call count are all unchanged, so the refusal comes before the first side
    // effect.
    EXPECT_EQ(state(), before);
    EXPECT_EQ(rulesetListing(), ruleset);
    EXPECT_EQ(systemctlCalls().size(), calls);
}

TEST_F(PGRemoteAccessTest, AFailedRestartTakesTheNewDropInAwaySoTheNextCallRestarts) {
    injectSystemctlFailure("restart postgresql");
    size_t before = systemctlCalls().size();
    HttpResponse failed = ensure({{"panel_ip", panelAddress}});
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["error"],
              "exit status 1: Job for postgresql.service failed (injected).");
    EXPECT_EQ(failed.json()["message"], "PostgreSQL restart fehlgeschlagen");
    // Were the drop-in left behind, the next call would find it and only reload, and the server
    // would never start listening on the new address.
    EXPECT_FALSE(fs::fileExists(dropIn));
    // Both files are put back and the server restarted once more on them.
    EXPECT_EQ(fileText(hbaPath), originalHba);
    EXPECT_THAT(callsSince(before), ElementsAre("restart postgresql", "restart postgresql"));

    clearSystemctlFailures();
    HttpResponse retried = ensure({{"panel_ip", panelAddress}});
    ASSERT_EQ(retried.status, 200) << retried.body;
    // The retry counts as a first call again because the drop-in was gone.
    EXPECT_EQ(retried.json()["data"]["restarted"], true);
    EXPECT_EQ(fileText(hbaPath), originalHba + "\n" + hbaLine(panelAddress) + "\n");
    EXPECT_EQ(panelLogin().status, 0);
}

TEST_F(PGRemoteAccessTest, AFailedReloadPutsPgHbaBackAsTheClustersUserKeepsIt) {
    const uid_t owner = ownerOf(hbaPath);
    // A successful first call creates the drop-in, which puts the next request on the reload path.
    ASSERT_EQ(ensure({{"panel_ip", panelAddress}}).status, 200);
    const std::string admitted = fileText(hbaPath);

    injectSystemctlFailure("reload postgresql");
    HttpResponse failed = ensure({{"panel_ip", "198.51.100.4"}});
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["message"], "PostgreSQL reload fehlgeschlagen");
    EXPECT_EQ(fileText(hbaPath), admitted);
    EXPECT_EQ(modeOf(hbaPath), 0640u);
    EXPECT_EQ(ownerOf(hbaPath), owner);
    // The drop-in came from the earlier call, so this failure must not remove it.
    EXPECT_TRUE(fs::fileExists(dropIn));
    EXPECT_EQ(panelLogin().status, 0);
}

TEST_F(PGRemoteAccessTest, WithoutTheFilterTableTheRuleIsOnlyWarnedAbout) {
    // Removes the table SetUp made, so adding the rule has nothing to attach to.
    resetFirewall();
    HttpResponse r = ensure({{"panel_ip", panelAddress}});
    EXPECT_EQ(r.status, 200) << r.body;
    // The answer is still 200, so the log entry is where the failed rule shows, along with nft's
    // own error text.
    auto warning = agent->waitForLog("pg remote: nft add rule failed");
    ASSERT_TRUE(warning);
    EXPECT_THAT((*warning)["stderr"].get<std::string>(), Not(testing::IsEmpty()));
    EXPECT_EQ(fileText(hbaPath), originalHba + "\n" + hbaLine(panelAddress) + "\n");
}

TEST_F(PGRemoteAccessTest, WithoutAMainClusterTheAnswerIs422) {
    shell("mv /etc/postgresql/15/main/postgresql.conf /run/pg-conf-aside");
    HttpResponse r = ensure({{"panel_ip", panelAddress}});
    // Put back before the checks, because TearDown restarts this cluster and needs its
    // configuration.
    shell("mv /run/pg-conf-aside /etc/postgresql/15/main/postgresql.conf");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json(), Json::parse(R"({"data":null,"error":"no PostgreSQL cluster configured",
                                        "message":"PostgreSQL-Cluster nicht gefunden"})"));
    EXPECT_FALSE(fs::fileExists(dropIn));
}

}  // namespace
}  // namespace tamrel::test
