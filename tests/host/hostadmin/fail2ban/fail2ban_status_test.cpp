// The system fail2ban routes against a real fail2ban server: its jails read small log files (the
// sandbox has no journal), addresses are banned with fail2ban-client, and the routes list and
// release them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "support/agent_suite.hpp"
#include "support/fail2ban_jails.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Checks the list and unban routes against the jail and ban state that fail2ban itself reports.
// One fail2ban server and one agent are started for the whole suite, so bans and service state
// carry over between tests. runningJails asks the server for the expected jail names, and
// expectError compares a refusal's whole body. The tests rely on declaration order: the first
// counts bans on a fresh sshd jail, and the last takes the server away.
class SystemFail2ban : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // A fatal failure inside a helper only returns from that helper; the macro makes set-up
        // stop here too, before an agent starts without its fail2ban.
        ASSERT_NO_FATAL_FAILURE(startFail2banOnTestLogs());
        startAgent();
    }
};

// The jails fail2ban runs, as its status names them.
std::vector<std::string> runningJails() {
    // sed prints only the line holding the list, with everything up to the names cut off. "sshd,
    // web" then splits into "sshd" and " web", and the trim removes the blank.
    std::string list =
        runShell("fail2ban-client status | sed -n 's/.*Jail list:[[:space:]]*//p'").output;
    std::vector<std::string> names;
    for (std::string_view name : text::splitOn(text::trimSpace(list), ',')) {
        names.emplace_back(text::trimSpace(name));
    }
    return names;
}

void expectError(const HttpResponse& res, long status, const std::string& error) {
    EXPECT_EQ(res.status, status) << res.body;
    // Comparing the whole object also rules out a data key, which the successful answers carry.
    EXPECT_EQ(res.json(),
              Json({{"error", error},
                    {"message", status == 400 ? "Bad Request" : "Internal Server Error"}}))
        << res.body;
}

TEST_F(SystemFail2ban, ListsTheJailsAndReleasesAddresses) {
    shell(
        "fail2ban-client set sshd banip 192.0.2.10 && fail2ban-client set sshd banip 2001:db8::1");
    HttpResponse res = client->get("/api/v1/system/fail2ban");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["message"], "OK");
    const Json jails = res.json()["data"];
    std::vector<std::string> names;
    for (const Json& jail : jails) {
        names.push_back(jail["jail"]);
        if (jail["jail"] == "sshd") {
            EXPECT_EQ(jail["total_banned"], 2);
            EXPECT_THAT(jail["currently_banned_ips"].get<std::vector<std::string>>(),
                        UnorderedElementsAre("192.0.2.10", "2001:db8::1"));
        } else {
            EXPECT_EQ(jail["currently_banned_ips"], Json::array()) << jail;
        }
    }
    // Vectors compare element by element, so the route must keep fail2ban's order as well as its
    // names.
    EXPECT_EQ(names, runningJails());
    EXPECT_THAT(names, ::testing::Contains("sshd"));

    // Written as fail2ban would never print it, the address still finds its ban.
    res =
        client->post("/api/v1/system/fail2ban/unban", {{"jail", "sshd"}, {"ip", "2001:DB8:0::1"}});
    EXPECT_EQ(res.json(), Json({{"data", nullptr}, {"error", nullptr}, {"message", "OK"}}));
    res = client->post("/api/v1/system/fail2ban/unban", {{"jail", "sshd"}, {"ip", "192.0.2.10"}});
    EXPECT_EQ(res.status, 200) << res.body;
    const std::string sshd = runShell("fail2ban-client status sshd").output;
    EXPECT_THAT(sshd, Not(HasSubstr("192.0.2.10")));
    EXPECT_THAT(sshd, Not(HasSubstr("2001:db8::1")));
    EXPECT_EQ(client->get("/api/v1/system/fail2ban").json()["data"][0]["currently_banned_ips"],
              Json::array());

    // The name is well formed, so it passes the route's own check and fail2ban-client is what
    // fails: 500, not 400.
    res = client->post("/api/v1/system/fail2ban/unban", {{"jail", "nojail"}, {"ip", "192.0.2.10"}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_THAT(res.json()["error"].get<std::string>(), StartsWith("fail2ban-client error: "));
    EXPECT_THAT(res.json()["error"].get<std::string>(), HasSubstr("nojail"));
    EXPECT_EQ(res.json().size(), 2U) << res.body;
}

TEST_F(SystemFail2ban, UnbanRefusesWhatIsNoJailOrNoAddress) {
    // Each row spoils one field and keeps the other valid. The last needs its explicit length, 10
    // + 1 + 6 = 17: without it the string would end at the NUL and be the valid 192.0.2.10.
    const Json refused[] = {
        {{"jail", std::string(65, 'j')}, {"ip", "192.0.2.10"}},
        {{"jail", "ssh.d"}, {"ip", "192.0.2.10"}},
        {{"jail", "sshd"}, {"ip", "1.2.3."}},
        {{"jail", "sshd"}, {"ip", "192.0.2.0/24"}},
        {{"jail", "sshd"}, {"ip", std::string("192.0.2.10\0--help", 17)}},
    };
    for (const Json& body : refused) {
        expectError(client->post("/api/v1/system/fail2ban/unban", body), 400, "invalid jail or IP");
    }
    HttpResponse res = client->post("/api/v1/system/fail2ban/unban", {{"jail", "sshd"}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["message"], "Bad Request");
    EXPECT_FALSE(res.json().contains("data")) << res.body;
}

// Declared last: fail2ban stays stopped.
TEST_F(SystemFail2ban, AStoppedFail2banAnswers500) {
    shell("systemctl stop fail2ban");
    HttpResponse res = client->get("/api/v1/system/fail2ban");
    EXPECT_EQ(res.status, 500);
    // The prefix names the status call, unlike the "fail2ban-client error: " of a failed unban.
    EXPECT_THAT(res.json()["error"].get<std::string>(), StartsWith("fail2ban-client status: "));
    EXPECT_EQ(res.json()["message"], "Internal Server Error");
    EXPECT_FALSE(res.json().contains("data")) << res.body;
}

}  // namespace
}  // namespace tamrel::test
