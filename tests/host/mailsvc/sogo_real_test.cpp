// SOGo's set-up route against Debian's own SOGo: the configuration the agent writes passes SOGo's
// own tool as the sogo user, and the daemon, started as its unit starts it beside memcached and
// the real PostgreSQL, serves its front page and reads the written settings.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

class SOGoReal : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        shell(
            "mkdir -p /run/sandbox/units && touch /run/sandbox/units/sogo.real "
            "/run/sandbox/units/memcached.real && systemctl start memcached");
        startAgent();
    }

    static HttpResponse configure() {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
        return slow.send(HttpRequest{.method = "POST", .path = "/api/v1/system/configure-sogo"});
    }
};

TEST_F(SOGoReal, ConfigureLeavesAConfigurationSOGoLoadsAndServes) {
    const HttpResponse configured = configure();
    ASSERT_EQ(configured.status, 200)
        << configured.body << runShell("tail -n20 /run/sandbox/units/sogo.out").output;

    const CommandResult defaults =
        runShell("runuser -u sogo -- sogo-tool dump-defaults -f /etc/sogo/sogo.conf");
    EXPECT_EQ(defaults.status, 0) << defaults.output;
    EXPECT_THAT(defaults.output, HasSubstr("SOGoSieveServer"));
    EXPECT_EQ(runShell("systemctl is-active sogo").status, 0);
    EXPECT_EQ(
        runShell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:20000/SOGo/").output,
        "200")
        << runShell("tail -n20 /run/sandbox/units/sogo.out /var/log/sogo/sogo.log").output;

    const HttpResponse metrics = client->get("/api/v1/system/sogo-metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    EXPECT_EQ(metrics.json()["data"]["health_ok"], true) << metrics.body;
}

// The row the user route writes from the mailbox's Dovecot hash is one SOGo logs in with.
TEST_F(SOGoReal, ASyncedMailboxLogsIntoSOGoWithItsPassword) {
    ASSERT_EQ(configure().status, 200);
    const std::string hash = runShell("doveadm pw -s SHA512-CRYPT -p 'Groupware pass'").output;
    ASSERT_TRUE(fs::writeFileAtomic(
        "/etc/dovecot/users", "ann@a.test:" + hash.substr(0, hash.find('\n')) + "::::::\n", 0640));
    const HttpResponse synced =
        client->post("/api/v1/groupware/user-sync", Json{{"email", "ann@a.test"}});
    ASSERT_EQ(synced.status, 200) << synced.body;

    const auto login = [](const std::string& password) {
        return runShell(
                   "curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' "
                   "--data '{\"userName\":\"ann@a.test\",\"password\":\"" +
                   password + "\"}' http://127.0.0.1:20000/SOGo/connect")
            .output;
    };
    EXPECT_EQ(login("Groupware pass"), "200")
        << runShell("tail -n20 /var/log/sogo/sogo.log /run/sandbox/units/sogo.out").output;
    EXPECT_NE(login("wrong"), "200");
}

}  // namespace
}  // namespace tamrel::test
