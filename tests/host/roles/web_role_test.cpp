// The web role's HTTP/3 snippet and QUIC rule on this host's nginx 1.22, which has no HTTP/3, with
// nft in the sandbox's own network namespace.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "firewall/quic_rule.hpp"
#include "roles/web_role.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// Runs the HTTP/3 setup against nginx and nft and checks what it leaves in the ruleset and on
// disk. Each test starts from the empty ruleset the fixture leaves, builds the inet filter input
// chain if it needs one, calls the code under test and then counts the rules for UDP port 443. The
// chain has to exist before that call, because without a table nothing is added, which the last
// test checks.
constexpr const char* makeInputChain =
    "nft add table inet filter && nft add chain inet filter input "
    "'{ type filter hook input priority 0; policy accept; }'";

// grep -c prints 0 when nothing matches but exits non-zero, so the printed number is used and the
// exit status ignored.
int quicMentions() {
    return std::stoi(runShell("nft list chain inet filter input | grep -c 'udp dport 443'").output);
}

class WebRoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell("nft flush ruleset; rm -f /etc/nginx/conf.d/http3.conf /etc/nftables.conf");
    }
};

TEST_F(WebRoleTest, NoSnippetAndNoRuleWhereNginxLacksHttp3) {
    shell(makeInputChain);
    roles::configureNginxHTTP3();
    EXPECT_NE(runShell("test -e /etc/nginx/conf.d/http3.conf").status, 0);
    EXPECT_EQ(quicMentions(), 0);
    CommandResult tested = runShell("nginx -t");
    EXPECT_EQ(tested.status, 0) << tested.output;
}

TEST_F(WebRoleTest, AnOperatorsSnippetIsKeptAndTheRuleAddedOnce) {
    shell(makeInputChain);
    const std::string own = "# mine\n";
    ASSERT_TRUE(fs::writeFileAtomic(nginx::http3Conf(), own, 0600));
    roles::configureNginxHTTP3();
    // The second call has to recognise the rule of the first, or the count below would be 2.
    roles::configureNginxHTTP3();
    EXPECT_EQ(fileText(nginx::http3Conf()), own);
    EXPECT_EQ(modeOf(nginx::http3Conf()), 0600);
    EXPECT_EQ(quicMentions(), 1);
    EXPECT_TRUE(
        fileText("/etc/nftables.conf").starts_with("#!/usr/sbin/nft -f\nflush ruleset\n\n"));
}

TEST_F(WebRoleTest, AnyRuleOnThePortOrNoTableAddsNothing) {
    // A drop on the port counts as a rule too, so the operator's block is not joined by a second
    // rule.
    shell(std::string(makeInputChain) + " && nft add rule inet filter input udp dport 443 drop");
    firewall::ensureQuicRule();
    EXPECT_EQ(quicMentions(), 1);
    EXPECT_THAT(runShell("nft list chain inet filter input").output,
                HasSubstr("udp dport 443 drop"));

    shell("nft flush ruleset");
    firewall::ensureQuicRule();
    EXPECT_EQ(runShell("nft list ruleset").output, "");
    EXPECT_NE(runShell("test -e /etc/nftables.conf").status, 0);
}

}  // namespace
}  // namespace tamrel::test
