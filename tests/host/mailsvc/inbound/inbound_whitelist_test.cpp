// The inbound whitelist through the running agent on Debian's own Postfix, with clients on
// addresses of their own on the sandbox's loopback: with the whitelist on, a listed host and a
// host inside a listed network deliver on port 25 past a milter that would refuse everyone else,
// an unlisted client is refused, and switching off removes the tables and the restrictions.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* listedHost = "203.0.113.9";
constexpr const char* insideListedNet = "198.51.100.20";
constexpr const char* unlisted = "192.0.2.99";

class InboundWhitelist : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        for (const char* address : {listedHost, insideListedNet, unlisted}) {
            shell(std::string("ip addr add ") + address + "/32 dev lo");
        }
        startMailServers();
        shell("printf 'Subject: in\\r\\n\\r\\nbody\\r\\n' >/tmp/inbound.eml");
        startAgent();
        // A milter that never answers: Postfix refuses mail for a while unless the milter is
        // bypassed for the client. Set after the agent's start, whose mail repairs set Postfix's
        // milters to Rspamd's.
        shell("postconf -e 'smtpd_milters = inet:127.0.0.1:" + std::to_string(freePort()) +
              "' 'milter_default_action = tempfail' && postfix reload");
    }

    static CommandResult deliverFrom(const std::string& address) {
        return runShell("curl -sS --interface " + address +
                        " smtp://127.0.0.1:25/client.test --mail-from sender@example.org "
                        "--mail-rcpt postmaster@localhost --upload-file /tmp/inbound.eml 2>&1");
    }
};

TEST_F(InboundWhitelist, ListedClientsDeliverPastTheMilterAndOthersAreRefused) {
    ASSERT_NE(deliverFrom(listedHost).status, 0) << "the milter holds every client back at first";

    auto on = client->post(
        "/api/v1/system/mail-inbound-whitelist",
        Json{{"enabled", "true"}, {"hosts", "203.0.113.9; 198.51.100.0/24\nmx.upstream.test"}});
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json(), (Json{{"data", nullptr},
                               {"error", nullptr},
                               {"message", "Einlieferungs-Whitelist aktualisiert"}}));
    EXPECT_EQ(fileText("/etc/postfix/client_access"),
              "# Managed by panel — only listed hosts may deliver incoming mail\n"
              "203.0.113.9 OK\n198.51.100.0/24 OK\nmx.upstream.test OK\n127.0.0.1 OK\n::1 OK\n");
    EXPECT_EQ(modeOf("/etc/postfix/client_access"), 0600u);
    EXPECT_EQ(runShell("postconf -h smtpd_milter_maps").output,
              "cidr:/etc/postfix/milter_bypass\n");

    for (const char* address : {listedHost, insideListedNet}) {
        const CommandResult sent = deliverFrom(address);
        EXPECT_EQ(sent.status, 0) << address << ": " << sent.output
                                  << runShell("tail -n 5 /var/log/postfix.log").output;
    }
    // Without the milter in the way, the unlisted client meets the whitelist.
    shell("postconf -e 'smtpd_milters =' && postfix reload");
    const CommandResult refused = deliverFrom(unlisted);
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(runShell("tail -n 5 /var/log/postfix.log").output,
                HasSubstr("Client host rejected: Access denied"));
    EXPECT_EQ(deliverFrom(listedHost).status, 0);
}

TEST_F(InboundWhitelist, RefusedBodiesAndEntriesWriteNothing) {
    shell("rm -f /etc/postfix/client_access*");
    const Json bodies[] = {
        Json{{"enabled", true}, {"hosts", "203.0.113.9"}},
        Json{{"enabled", "true"}, {"hosts", "mx.up.test, bad entry"}},
        Json{{"enabled", "true"}, {"hosts", "#mx.up.test"}},
    };
    for (const Json& body : bodies) {
        auto answer = client->post("/api/v1/system/mail-inbound-whitelist", body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_EQ(answer.json()["data"], nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/postfix/client_access"));
}

TEST_F(InboundWhitelist, SwitchingOffTwiceSucceedsAndLeavesNoTable) {
    ASSERT_EQ(client
                  ->post("/api/v1/system/mail-inbound-whitelist",
                         Json{{"enabled", "true"}, {"hosts", "203.0.113.9"}})
                  .status,
              200);
    for (const Json& off : {Json{{"enabled", "false"}, {"hosts", "203.0.113.9"}},
                            Json{{"enabled", "true"}, {"hosts", " ;\n, "}}}) {
        auto answer = client->post("/api/v1/system/mail-inbound-whitelist", off);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(runShell("postconf -h smtpd_client_restrictions smtpd_milter_maps").output,
                  "\n\n");
        EXPECT_EQ(runShell("ls /etc/postfix | grep -c -e client_access -e milter_bypass").output,
                  "0\n");
    }
}

}  // namespace
}  // namespace tamrel::test
