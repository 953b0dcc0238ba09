// SRS with Debian's own postsrsd running behind Postfix: after the route switches SRS on, the
// canonical maps Postfix names are the tables postsrsd serves, a foreign sender is rewritten into
// the SRS domain and back, and a local domain the route excluded is left as it is.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::MatchesRegex;

class PostsrsdReal : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/sandbox/units && touch /run/sandbox/units/postsrsd.real");
        startMailServers();
        startAgent();
    }

    // What Postfix's lookup of `address` in the table `map` answers (empty when not found).
    static std::string lookup(const std::string& address, const std::string& map) {
        return runShell("postmap -q '" + address + "' " + map).output;
    }
};

TEST_F(PostsrsdReal, CanonicalMapsRewriteThroughTheRunningPostsrsd) {
    auto answer = client->post(
        "/api/v1/mail/srs",
        Json{{"enabled", true}, {"srs_domain", "srs.example.test"}, {"local_domains", {"a.test"}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(runShell("systemctl is-active postsrsd").status, 0)
        << runShell("cat /run/sandbox/units/postsrsd.out").output;

    const std::string senderMap = runShell("postconf -h sender_canonical_maps").output;
    const std::string recipientMap = runShell("postconf -h recipient_canonical_maps").output;
    ASSERT_FALSE(senderMap.empty());
    const std::string forward = senderMap.substr(0, senderMap.find('\n'));
    const std::string reverse = recipientMap.substr(0, recipientMap.find('\n'));

    const std::string rewritten = lookup("ann@example.org", forward);
    EXPECT_THAT(rewritten,
                MatchesRegex("SRS0=[^=]+=[^=]+=example\\.org=ann@srs\\.example\\.test\n"));
    EXPECT_EQ(lookup(rewritten.substr(0, rewritten.size() - 1), reverse), "ann@example.org\n");
    EXPECT_EQ(lookup("bob@a.test", forward), "") << "an excluded local domain is not rewritten";
    EXPECT_EQ(runShell("postfix check").status, 0);
}

}  // namespace
}  // namespace tamrel::test
