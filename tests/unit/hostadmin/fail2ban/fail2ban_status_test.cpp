/*
 * Feeds scripted fail2ban-client replies through fail2banStatus and checks the resulting jail list
 * or error. The recording runner is not passed to the call, so each test creates it and fills in
 * its answers first. The plain status reply names the jails, and a further status call per name
 * supplies that jail's figures.
 */
#include "hostadmin/fail2ban/fail2ban_status.hpp"

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(Fail2banJails, AJailWhoseStatusFailsIsLeftOut) {
    exec::RecordingRunner client;
    client.answer({"fail2ban-client", "status"},
                  exec::RunResult{.exitCode = 0,
                                  .out = "Status\n|- Number of jail:\t3\n"
                                         "`- Jail list:\tsshd, gone, dovecot\n"});
    client.answer({"fail2ban-client", "status", "sshd"},
                  exec::RunResult{.exitCode = 0,
                                  .out = "   |- Total banned:\t4\n"
                                         "   `- Banned IP list:\t2001:db8::1\n"});
    // One jail failing, as when it vanishes between the two calls, drops only that entry. sshd and
    // dovecot keep their listed order.
    client.answer({"fail2ban-client", "status", "gone"}, exec::RunResult{.exitCode = 255});
    // This reply has no banned list line, so the addresses come out as null, not as an empty
    // array.
    client.answer({"fail2ban-client", "status", "dovecot"},
                  exec::RunResult{.exitCode = 0, .out = "   |- Total banned:\t1\n"});

    auto jails = fail2banStatus({});
    ASSERT_TRUE(jails) << jails.error().text();
    Json listed = Json::array();
    for (const Fail2banStatus& jail : *jails) listed.push_back(toJson(jail));
    EXPECT_EQ(listed.dump(),
              R"([{"jail":"sshd","total_banned":4,"currently_banned_ips":["2001:db8::1"]},)"
              R"({"jail":"dovecot","total_banned":1,"currently_banned_ips":null}])");
}

TEST(Fail2banJails, AServerThatCannotBeAskedIsAnError) {
    exec::RecordingRunner client;
    // The error text joins the command, the exit status and stderr without its final newline.
    client.answer({"fail2ban-client", "status"},
                  exec::RunResult{.exitCode = 255, .err = "Failed to access socket path\n"});
    auto jails = fail2banStatus({});
    ASSERT_FALSE(jails);
    EXPECT_EQ(jails.error().text(),
              "fail2ban-client status: exit status 255: Failed to access socket path");
}

}  // namespace
}  // namespace tamrel::hostadmin
