// Every route that changes fail2ban's jails leaves a configuration the installed fail2ban loads:
// after each change, fail2ban's own configuration test passes and the running server, started
// from the agent's jails with their journal backend as written, reloads them all and runs the
// changed values.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/fail2ban/startup_jails.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

class Fail2banJailsLoad : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/sandbox/units && touch /run/sandbox/units/fail2ban.real");
        firewall::ensureFail2banJails();
        firewall::ensureWPLoginFail2banJail();
        ASSERT_EQ(runShell("fail2ban-client ping").status, 0)
            << runShell("tail -n5 /run/sandbox/units/fail2ban.out /var/log/fail2ban.log").output;
        startAgent();
    }

    // fail2ban's configuration test and a reload of the running server, both as fail2ban runs
    // them; the jails the server then runs.
    static std::string expectLoads(const HttpResponse& changed) {
        EXPECT_EQ(changed.status, 200) << changed.body;
        const CommandResult checked = runShell("fail2ban-client -t");
        EXPECT_EQ(checked.status, 0) << checked.output;
        const CommandResult reloaded = runShell("fail2ban-client reload");
        EXPECT_EQ(reloaded.status, 0) << reloaded.output;
        return runShell("fail2ban-client status").output;
    }
};

TEST_F(Fail2banJailsLoad, EachChangingRouteLeavesJailsTheServerRuns) {
    struct Change {
        std::string route;
        std::string method;
        Json body;
        std::string jail, setting, value;  // what the running server then holds
    };
    const std::vector<Change> changes = {
        {"/api/v1/fail2ban/jails/sshd", "PUT",
         Json{{"enabled", true}, {"maxretry", 4}, {"bantime", 900}, {"findtime", 120}}, "sshd",
         "maxretry", "4\n"},
        {"/api/v1/fail2ban/jails/postfix", "PUT", Json{{"enabled", true}, {"maxretry", 7}},
         "postfix", "maxretry", "7\n"},
        {"/api/v1/fail2ban/whitelist", "POST", Json{{"ips", {"10.0.0.2", "2001:db8::/32"}}}, "sshd",
         "ignoreip", ""},
        {"/api/v1/security/fix", "POST", Json{{"check", "fail2ban_ssh_jail"}}, "sshd", "", ""},
        {"/api/v1/fail2ban/whitelist", "POST", Json{{"ips", Json::array()}}, "sshd", "", ""},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.method + " " + change.route + " " + change.body.dump());
        const HttpResponse answer = change.method == "PUT"
                                        ? client->put(change.route, change.body)
                                        : client->post(change.route, change.body);
        EXPECT_THAT(expectLoads(answer), HasSubstr(change.jail));
        if (change.setting.empty()) continue;
        const std::string held =
            runShell("fail2ban-client get " + change.jail + " " + change.setting).output;
        if (change.value.empty()) {
            EXPECT_THAT(held, HasSubstr("10.0.0.2"));
            EXPECT_THAT(held, HasSubstr("2001:db8::/32"));
        } else {
            EXPECT_EQ(held, change.value);
        }
    }
}

TEST_F(Fail2banJailsLoad, ADisabledJailLeavesTheOthersRunning) {
    const HttpResponse off = client->put("/api/v1/fail2ban/jails/dovecot", {{"enabled", false}});
    const std::string running = expectLoads(off);
    EXPECT_THAT(running, ::testing::Not(HasSubstr("dovecot")));
    EXPECT_THAT(running, HasSubstr("sshd"));
    expectLoads(client->put("/api/v1/fail2ban/jails/dovecot", {{"enabled", true}}));
}

}  // namespace
}  // namespace tamrel::test
