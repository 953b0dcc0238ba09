// The start-up task that takes back the agent's own service vhosts a name collision moved aside,
// run by starting the agent on prepared vhost directories with real nginx.
#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* aside = "/etc/nginx/sites-available/";
constexpr const char* enabled = "/etc/nginx/sites-enabled/";

// A vhost on port 80 for `names`; with `cert` also an ssl_certificate line naming it.
std::string vhostText(const std::string& names, const std::string& cert = "") {
    std::string text = "server {\n    listen 80;\n    server_name " + names + ";\n";
    if (!cert.empty()) {
        text += "    listen 443 ssl;\n    ssl_certificate \"" + cert +
                "\";\n    ssl_certificate_key /etc/ssl/private/ssl-cert-snakeoil.key;\n";
    }
    return text + "    return 204;\n}\n";
}

class RestoreMovedVhosts : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        setUpWebGlobals();
        shell("mkdir -p /run/systemd/system /etc/nginx/sites-available && systemctl start nginx");
    }
    void TearDown() override {
        client.reset();
        agent.reset();
    }
};

TEST_F(RestoreMovedVhosts, TakesBackTheNewestFreeServiceVhostWithItsCertificate) {
    const std::string snakeoil = "/etc/ssl/certs/ssl-cert-snakeoil.pem";
    put(std::string(aside) + "groupware-mail.test.conf.stale-1700000000",
        vhostText("old.groupware.mail.test", snakeoil));
    put(std::string(aside) + "groupware-mail.test.conf.stale-1700000100",
        vhostText("groupware.mail.test", snakeoil));
    // Served again by an enabled vhost, named there in lower case and here in capitals.
    put(std::string(enabled) + "cust-served.test.conf", vhostText("autoconfig.served.test"));
    put(std::string(aside) + "10-tamrel-autoconfig-served.test.conf.stale-1700000000",
        vhostText("AUTOCONFIG.Served.test."));
    put(std::string(aside) + "09-tamrel-mta-sts-nocert.test.conf.stale-1700000000",
        vhostText("mta-sts.nocert.test", "/etc/letsencrypt/live/nocert.test/fullchain.pem"));
    put(std::string(aside) + "cust-cust.test.conf.stale-1700000000", vhostText("cust.test"));
    put(std::string(enabled) + "groupware-taken.test.conf", vhostText("groupware.taken.test"));
    put(std::string(aside) + "groupware-taken.test.conf.stale-1700000000",
        vhostText("other.taken.test"));
    const size_t calls = systemctlCalls().size();

    startAgent();
    std::optional<Json> restored =
        agent->waitForLog("restored panel vhosts that were disabled by a filename collision");
    ASSERT_TRUE(restored) << agent->output();
    EXPECT_EQ((*restored)["count"], 1);
    EXPECT_EQ((*restored)["vhosts"], "groupware-mail.test.conf");
    EXPECT_EQ(fileText(std::string(enabled) + "groupware-mail.test.conf"),
              vhostText("groupware.mail.test", snakeoil));
    EXPECT_TRUE(exists(std::string(aside) + "groupware-mail.test.conf.stale-1700000000"));
    EXPECT_THAT(callsSince(calls), Contains("reload nginx"));

    for (const char* stays :
         {"10-tamrel-autoconfig-served.test.conf.stale-1700000000",
          "09-tamrel-mta-sts-nocert.test.conf.stale-1700000000",
          "cust-cust.test.conf.stale-1700000000", "groupware-taken.test.conf.stale-1700000000"}) {
        EXPECT_TRUE(exists(std::string(aside) + stays)) << stays;
    }
    EXPECT_FALSE(exists(std::string(enabled) + "cust-cust.test.conf"));
    EXPECT_EQ(fileText(std::string(enabled) + "groupware-taken.test.conf"),
              vhostText("groupware.taken.test"));
    std::optional<Json> missing =
        agent->waitForLog("restore vhost: skipped, its certificate is missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["vhost"], "09-tamrel-mta-sts-nocert.test.conf");
    EXPECT_EQ((*missing)["missing"], "/etc/letsencrypt/live/nocert.test/fullchain.pem");
    shell(
        "rm -f /etc/nginx/sites-available/*.stale-* /etc/nginx/sites-enabled/groupware-* "
        "/etc/nginx/sites-enabled/cust-served.test.conf");
}

// A restored vhost that nginx refuses goes back to its exact former path; nginx is not reloaded.
TEST_F(RestoreMovedVhosts, MovesEverythingBackWhenNginxRefuses) {
    // A first start on the same port leaves in place every file a start writes for its port
    // (the autoconfiguration vhost and the nginx tuning among them), so the start below has no
    // reason of its own to reload nginx.
    startAgent();
    const int port = agent->port();
    client.reset();
    agent.reset();
    const std::string copy = std::string(aside) + "groupware-bad.test.conf.stale-1700000000";
    const std::string good = std::string(aside) + "10-tamrel-autoconfig-ok.test.conf.stale-1";
    put(copy, "server {\n    server_name groupware.bad.test;\n    bogus_directive;\n}\n");
    put(good, vhostText("autoconfig.ok.test"));
    const size_t calls = systemctlCalls().size();

    startAgent({.port = port});
    std::optional<Json> reverted = agent->waitForLog("restore vhost: reverted, nginx -t failed");
    ASSERT_TRUE(reverted) << agent->output();
    EXPECT_THAT((*reverted)["output"].get<std::string>(), HasSubstr("bogus_directive"));
    EXPECT_TRUE(exists(copy));
    EXPECT_TRUE(exists(good));
    EXPECT_FALSE(exists(std::string(enabled) + "groupware-bad.test.conf"));
    EXPECT_FALSE(exists(std::string(enabled) + "10-tamrel-autoconfig-ok.test.conf"));
    // A converged start reloads nginx for nothing else, so no reload at all.
    EXPECT_EQ(std::ranges::count(callsSince(calls), "reload nginx"), 0);
    shell("rm -f /etc/nginx/sites-available/*.stale-*");
}

}  // namespace
}  // namespace tamrel::test
