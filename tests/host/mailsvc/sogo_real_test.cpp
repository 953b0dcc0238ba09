// SOGo's set-up route against Debian's own SOGo: the configuration the agent writes passes SOGo's
// own tool as the sogo user, and the daemon, started as its unit starts it beside memcached and
// the real PostgreSQL, serves its front page and reads the written settings.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
};

TEST_F(SOGoReal, ConfigureLeavesAConfigurationSOGoLoadsAndServes) {
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
    const HttpResponse configured =
        slow.send(HttpRequest{.method = "POST", .path = "/api/v1/system/configure-sogo"});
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
}

}  // namespace
}  // namespace tamrel::test
