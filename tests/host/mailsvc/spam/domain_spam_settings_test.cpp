// Per-domain spam settings through the running agent on Debian's own Rspamd, which resolves
// through a local unbound that publishes the sender domain's SPF record: a domain's thresholds
// and sender lists change Rspamd's verdict (asked with rspamc) for mail to that domain only, a
// whitelisted sender counts only when SPF vouches for it, "a-b.test" and "a.b.test" keep files
// of their own, and removal takes the rules away.
#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mailsvc/spam/domain_spam_settings.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* spfAllowed = "203.0.113.9";
constexpr const char* spfRefused = "192.0.2.5";

class DomainSpamSettings : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /run/sandbox/units /etc/rspamd/local.d && touch "
            "/run/sandbox/units/rspamd.real /run/sandbox/units/unbound.real");
        // unbound on port 53 as its package has it: an earlier start moved it aside for PowerDNS.
        std::filesystem::remove("/etc/unbound/unbound.conf.d/tamrel.conf");
        ASSERT_TRUE(fs::writeFileAtomic(
            "/etc/unbound/unbound.conf.d/test-sender.conf",
            "server:\n"
            "  local-zone: \"example.org.\" static\n"
            "  local-data: 'example.org. TXT \"v=spf1 ip4:203.0.113.9 -all\"'\n",
            0644));
        ASSERT_TRUE(fs::writeFileAtomic("/etc/rspamd/local.d/options.inc",
                                        "dns {\n  nameserver = [\"127.0.0.1:53\"];\n}\n", 0644));
        shell("systemctl start unbound && systemctl start rspamd");
        shell("printf 'From: someone@example.org\\nSubject: hi\\n\\nhello there\\n' >/tmp/m.eml");
        startAgent();
    }

    // What Rspamd says of a message from `from` at `ip` to `rcpt`: its score line and symbols.
    static std::string verdict(const std::string& rcpt, const std::string& from,
                               const std::string& ip) {
        return runShell("rspamc -h 127.0.0.1:11333 --rcpt " + rcpt + " --from " + from + " --ip " +
                        ip + " /tmp/m.eml | grep -E '^(Score|Symbol: TAMREL)'")
            .output;
    }

    // Waits until Rspamd, reloaded by the route, gives a verdict that holds `expected`.
    static ::testing::AssertionResult settles(const std::string& rcpt, const std::string& from,
                                              const std::string& ip, const std::string& expected) {
        std::string last;
        if (wait::until(std::chrono::seconds(60), [&] {
                last = verdict(rcpt, from, ip);
                return last.find(expected) != std::string::npos;
            })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << rcpt << " from " << from << "@" << ip << ": " << last;
    }
};

TEST_F(DomainSpamSettings, ThresholdsAndListsApplyToMailForTheirDomainOnly) {
    auto put =
        client->put("/api/v1/mail/spam-settings", Json{{"domain", "A-B.test"},
                                                       {"reject_threshold", 3},
                                                       {"add_header_threshold", 2},
                                                       {"whitelist_senders", "good@example.org"},
                                                       {"blacklist_senders", " bad@spam.test , "}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.json(),
              (Json{{"data", nullptr}, {"error", nullptr}, {"message", "Spam settings applied"}}));
    ASSERT_EQ(client
                  ->put("/api/v1/mail/spam-settings",
                        Json{{"domain", "a.b.test"}, {"reject_threshold", 50}})
                  .status,
              200);
    EXPECT_TRUE(std::filesystem::exists("/etc/rspamd/local.d/settings.d/a-b_test.conf"));
    EXPECT_TRUE(std::filesystem::exists("/etc/rspamd/local.d/settings.d/a_b_test.conf"));
    EXPECT_EQ(fileText("/etc/rspamd/local.d/blacklist_a-b_test.map"), "bad@spam.test\n");
    const CommandResult configtest = runShell("rspamadm configtest 2>&1");
    EXPECT_THAT(configtest.output, HasSubstr("syntax OK"));

    // Each domain's own reject threshold; other domains keep the server's.
    EXPECT_TRUE(settles("x@a-b.test", "someone@example.org", spfAllowed, "/ 3.00"));
    EXPECT_TRUE(settles("x@a.b.test", "someone@example.org", spfAllowed, "/ 50.00"));
    EXPECT_THAT(verdict("x@other.test", "someone@example.org", spfAllowed),
                Not(HasSubstr("/ 3.00")));

    // The blacklist scores mail to its domain; elsewhere its symbol counts nothing.
    EXPECT_THAT(verdict("x@a-b.test", "bad@spam.test", spfRefused),
                HasSubstr("Symbol: TAMREL_BL_a-b_test (20.00)"));
    EXPECT_THAT(verdict("x@other.test", "bad@spam.test", spfRefused),
                HasSubstr("Symbol: TAMREL_BL_a-b_test (0.00)"));

    // The whitelist credits a sender SPF vouches for, and only for mail to its domain.
    EXPECT_THAT(verdict("x@a-b.test", "good@example.org", spfAllowed),
                HasSubstr("Symbol: TAMREL_WL_a-b_test (-20.00)"));
    EXPECT_THAT(verdict("x@a-b.test", "good@example.org", spfRefused), Not(HasSubstr("TAMREL_WL")));
    EXPECT_THAT(verdict("x@other.test", "good@example.org", spfAllowed),
                HasSubstr("Symbol: TAMREL_WL_a-b_test (0.00)"));
}

TEST_F(DomainSpamSettings, RemovalTakesTheRulesAndListsAway) {
    ASSERT_EQ(client
                  ->put("/api/v1/mail/spam-settings", Json{{"domain", "gone.test"},
                                                           {"reject_threshold", 4},
                                                           {"blacklist_senders", "bad@spam.test"}})
                  .status,
              200);
    ASSERT_TRUE(settles("x@gone.test", "bad@spam.test", spfRefused, "TAMREL_BL_gone_test (20.00)"));
    auto removed = client->del("/api/v1/mail/spam-settings/Gone.test");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json()["message"], "Spam settings removed");
    EXPECT_FALSE(std::filesystem::exists("/etc/rspamd/local.d/settings.d/gone_test.conf"));
    EXPECT_FALSE(std::filesystem::exists("/etc/rspamd/local.d/blacklist_gone_test.map"));
    EXPECT_THAT(fileText("/etc/rspamd/local.d/multimap.conf"), Not(HasSubstr("gone_test")));
    EXPECT_TRUE(wait::until(std::chrono::seconds(60), [&] {
        return verdict("x@gone.test", "bad@spam.test", spfRefused).find("TAMREL_BL_gone_test") ==
               std::string::npos;
    }));
    EXPECT_EQ(client->del("/api/v1/mail/spam-settings/never.test").status, 200);
}

TEST_F(DomainSpamSettings, RefusedRequestsWriteNothing) {
    const Json bodies[] = {
        Json{{"domain", "a_b.test"}},
        Json{{"domain", "a.test\"; }"}},
        Json{{"domain", "a.test"}, {"whitelist_senders", "ok@x.test, a\nb@y.test"}},
        Json{{"domain", "a.test"}, {"blacklist_senders", "x\"@y.test"}},
        Json{{"reject_threshold", 3}},
    };
    for (const Json& body : bodies) {
        auto answer = client->put("/api/v1/mail/spam-settings", body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_EQ(answer.json()["data"], nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/rspamd/local.d/settings.d/a_test.conf"));
}

TEST_F(DomainSpamSettings, TheStartUpRebuildNamesTheListFilesPresent) {
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/rspamd/local.d/whitelist_by_hand.map", "x@y.test\n", 0644));
    shell("rm -f /etc/rspamd/local.d/multimap.conf /etc/rspamd/override.d/settings.conf");
    mailsvc::rebuildRspamdMultimap();
    EXPECT_THAT(fileText("/etc/rspamd/local.d/multimap.conf"),
                HasSubstr("TAMREL_WL_by_hand {\n  type = \"from\";\n"));
    EXPECT_EQ(fileText("/etc/rspamd/override.d/settings.conf"),
              std::string(mailsvc::rspamdSettingsIncludeText()));
    EXPECT_THAT(runShell("rspamadm configtest 2>&1").output, HasSubstr("syntax OK"));
}

}  // namespace
}  // namespace tamrel::test
