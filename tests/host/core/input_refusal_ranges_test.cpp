// Numbers out of their range and settings outside their service's own values, through the
// running agent on the real Postfix: each is refused with 400 naming the field, and the sender
// table, Rspamd's actions file, main.cf and the domain's spam rule keep what an earlier valid
// request wrote.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/postfix/postfix_paths.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

class RangeRefusal : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        shell("mkdir -p /etc/rspamd/local.d/settings.d");
        startAgent();
    }
};

TEST_F(RangeRefusal, ValuesOutOfRangeChangeNothing) {
    const std::vector<std::string> files = {postfix::senderRateLimits(), "/etc/postfix/main.cf",
                                            "/etc/rspamd/local.d"};
    ASSERT_EQ(
        client->post("/api/v1/ratelimit", {{"username", "web1"}, {"max_per_hour", 100}}).status,
        200);
    ASSERT_EQ(client
                  ->put("/api/v1/mail/rspamd-actions",
                        {{"reject", 15}, {"greylist", 6}, {"add_header", 4}})
                  .status,
              200);
    ASSERT_EQ(client->put("/api/v1/mail/config", {{"relay_tls", "encrypt"}}).status, 200);
    const auto before = hostState(files);
    ASSERT_EQ(fileText(postfix::senderRateLimits()), "web1 100\n");

    const double twoTo64 = 18446744073709551616.0;
    struct Case {
        std::string method;
        std::string path;
        Json body;
        std::string error;
    };
    const Case cases[] = {
        {"POST",
         "/api/v1/ratelimit",
         {{"username", "web1"}, {"max_per_hour", std::numeric_limits<std::int64_t>::min()}},
         "field \"max_per_hour\" must be between 0 and 1000000"},
        {"POST",
         "/api/v1/ratelimit",
         {{"username", "web1"}, {"max_per_hour", -1}},
         "\"max_per_hour\""},
        {"PUT",
         "/api/v1/mail/rspamd-actions",
         {{"reject", 1e40}, {"greylist", 6}},
         "field \"reject\" must be between -10000 and 10000"},
        {"PUT",
         "/api/v1/mail/rspamd-actions",
         {{"reject", 15}, {"add_header", twoTo64}},
         "field \"add_header\""},
        {"PUT",
         "/api/v1/mail/spam-settings",
         {{"domain", "example.test"}, {"reject_threshold", twoTo64}},
         "field \"reject_threshold\""},
        {"PUT",
         "/api/v1/mail/spam-settings",
         {{"domain", std::string(64, 'a') + ".test"}, {"reject_threshold", 15}},
         "field \"domain\" has a domain label longer than 63 bytes"},
        {"PUT",
         "/api/v1/mail/config",
         {{"relay_tls", "nonsense-level"}},
         "field \"relay_tls\" must be one of: none, may, encrypt"},
        {"PUT", "/api/v1/mail/config", {{"relay_port", 70000}}, "field \"relay_port\""},
    };
    for (const Case& c : cases) {
        HttpResponse r =
            c.method == "POST" ? client->post(c.path, c.body) : client->put(c.path, c.body);
        SCOPED_TRACE(c.path + " " + c.body.dump());
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error)) << r.body;
    }

    EXPECT_EQ(hostState(files), before);
    EXPECT_EQ(runShell("postconf -h smtp_tls_security_level").output, "encrypt\n");
    EXPECT_EQ(runShell(std::string("postmap -q web1 ") + postfix::senderRateLimits()).output,
              "100\n");
}

}  // namespace
}  // namespace tamrel::test
