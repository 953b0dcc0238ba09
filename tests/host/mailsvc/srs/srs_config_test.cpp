// SRS through the running agent on Debian's own Postfix, with a postsrsd defaults file in place
// of the package (the sandbox's systemctl only records the postsrsd unit): switching on wires the
// lookup tables and the access entry once, the access table admits only SRS-shaped recipients at
// the SRS domain, a configuration Postfix's checker refuses is put back and answered with 500,
// switching off takes the entry out, and the start-up re-apply wires a stored "ENABLED=1" again.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "mailsvc/srs/srs_config.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// The exact text the route puts into Postfix's restriction lists. The tests search for it
// literally, so the table path here has to match the one queried with postmap below.
constexpr const char* entry =
    "check_recipient_access regexp:/etc/postfix/srs_recipient_access.regexp";

// One Postfix, one agent and one set of files serve the whole suite, so a change made by one test
// is still there for the next; each test therefore sends the on or off request it builds on.
class SRSConfig : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        // Postfix evaluates restrictions from left to right, so an explicit list lets the tests
        // pin where the entry lands: it has to come before defer_unauth_destination, which would
        // otherwise turn bounces to the SRS domain away first.
        shell(
            "postconf -e 'smtpd_relay_restrictions = permit_mynetworks, "
            "permit_sasl_authenticated, defer_unauth_destination'");
        // Covers three cases for the writer: a key present only as a comment, a line it has to
        // leave alone, and SRS_EXCLUDE_DOMAINS, which is absent and has to be added.
        ASSERT_TRUE(fs::writeFileAtomic("/etc/default/postsrsd",
                                        "# postsrsd\n#SRS_DOMAIN=example.com\nSRS_SEPARATOR==\n",
                                        0644));
        startAgent();
    }

    static std::string restrictions() {
        // With -h postconf prints bare values, one per line, so the relay list is the first line
        // and the recipient list follows it.
        return runShell("postconf -h smtpd_relay_restrictions smtpd_recipient_restrictions").output;
    }
};

TEST_F(SRSConfig, SwitchingOnWiresPostsrsdOnceAndAdmitsOnlySRSBounces) {
    // Untidy on purpose: the domain is trimmed and lower-cased, " A.test" and "a.TEST" collapse
    // into one a.test, and the empty name and the one with a space are dropped.
    const Json on{{"enabled", true},
                  {"srs_domain", " SRS.Example.test "},
                  {"local_domains", {" A.test", "a.TEST", "", "bad domain"}}};
    // The second round sends the same request over a wired configuration; a route that merely
    // added its entry would leave two.
    for (int round = 0; round < 2; ++round) {
        auto answer = client->post("/api/v1/mail/srs", on);
        ASSERT_EQ(answer.status, 200) << answer.body;
        // The answer echoes srs_domain as it was sent, while the files checked below hold the
        // normalised name.
        EXPECT_EQ(answer.json(),
                  (Json{{"data", {{"enabled", true}, {"srs_domain", " SRS.Example.test "}}},
                        {"error", nullptr},
                        {"message", "SRS konfiguriert"}}));
    }
    const std::string wired = restrictions();
    EXPECT_THAT(wired, ::testing::StartsWith(std::string("permit_mynetworks, "
                                                         "permit_sasl_authenticated, ") +
                                             entry + ",defer_unauth_destination\n"));
    const std::string recipient = wired.substr(wired.find('\n') + 1);
    // Equal positions rule out a second entry but also hold when there is none; the next check
    // covers that, since npos is the largest value and cannot be less than a position.
    EXPECT_EQ(recipient.find(entry), recipient.rfind(entry)) << "one entry";
    EXPECT_LT(recipient.find(entry), recipient.find("reject_unauth_destination"));
    EXPECT_EQ(runShell("postconf -h sender_canonical_maps recipient_canonical_maps").output,
              "tcp:127.0.0.1:10001\ntcp:127.0.0.1:10002\n");
    EXPECT_EQ(
        fileText("/etc/default/postsrsd"),
        "# postsrsd\nSRS_DOMAIN=srs.example.test\nSRS_SEPARATOR==\nSRS_EXCLUDE_DOMAINS=a.test\n");
    EXPECT_EQ(fileText("/etc/tamrel/srs.state"),
              "ENABLED=1\nSRS_DOMAIN=srs.example.test\nEXCLUDE=a.test\n");
    EXPECT_EQ(modeOf("/etc/tamrel/srs.state"), 0600u);

    const std::string table = "regexp:/etc/postfix/srs_recipient_access.regexp";
    // HHH and TT are no real hash and timestamp: the table judges only the shape of the address,
    // not whether postsrsd issued it.
    EXPECT_EQ(runShell("postmap -q 'SRS0=HHH=TT=example.org=ann@srs.example.test' " + table).output,
              "OK\n");
    // Near misses: no SRS prefix, a subdomain of the SRS domain, and the SRS domain followed by
    // more labels, which a pattern not anchored at its end would let through. postmap exits
    // non-zero when nothing matches.
    for (const char* notSRS : {"ann@srs.example.test", "SRS0=x@sub.srs.example.test",
                               "SRS0=x@srs.example.test.evil.test"}) {
        EXPECT_NE(runShell(std::string("postmap -q '") + notSRS + "' " + table).status, 0)
            << notSRS;
    }
    EXPECT_EQ(runShell("postfix check").status, 0);
}

TEST_F(SRSConfig, ARefusedCheckPutsMainCfBackAndAnswers500) {
    // Starts from a stored off, so that ENABLED=0 at the end shows the refused request did not
    // store its on.
    ASSERT_EQ(client->post("/api/v1/mail/srs", Json{{"enabled", false}}).status, 200);
    shell("postconf -e command_directory=/nonexistent");
    // Read after the broken setting goes in, because the route has to restore what it found, that
    // setting included.
    const std::string mainCf = fileText("/etc/postfix/main.cf");
    auto refused =
        client->post("/api/v1/mail/srs", Json{{"enabled", true}, {"srs_domain", "srs.test"}});
    // Compared before the repair below, which edits main.cf itself.
    EXPECT_EQ(fileText("/etc/postfix/main.cf"), mainCf);
    shell("postconf -e command_directory=/usr/sbin");
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["message"], "SRS-Configuration fehlgeschlagen");
    EXPECT_THAT(fileText("/etc/tamrel/srs.state"), HasSubstr("ENABLED=0\n"));

    auto invalid = client->post("/api/v1/mail/srs", Json{{"enabled", true}, {"srs_domain", "a b"}});
    EXPECT_EQ(invalid.status, 400);
    EXPECT_EQ(invalid.json()["error"], "invalid srs_domain");
}

TEST_F(SRSConfig, SwitchingOffTakesTheEntryOutAndTheStartUpReappliesAStoredOn) {
    ASSERT_EQ(client->post("/api/v1/mail/srs", Json{{"enabled", true}, {"srs_domain", "srs.test"}})
                  .status,
              200);
    // The domain "x y" is not checked when switching off; with enabled true, a name containing a
    // space is answered with 400.
    auto off = client->post("/api/v1/mail/srs", Json{{"enabled", false}, {"srs_domain", "x y"}});
    ASSERT_EQ(off.status, 200) << off.body;
    // The space before the entry goes with it: "permit_sasl_authenticated, ENTRY,defer" becomes
    // "permit_sasl_authenticated,defer", so the list is not byte for byte the one from the set-up.
    EXPECT_THAT(restrictions(),
                ::testing::StartsWith(
                    "permit_mynetworks, permit_sasl_authenticated,defer_unauth_destination\n"));
    EXPECT_THAT(restrictions(), ::testing::Not(HasSubstr(entry)));
    EXPECT_EQ(runShell("postconf -h sender_canonical_maps recipient_canonical_maps").output,
              "\n\n");
    EXPECT_EQ(fileText("/etc/tamrel/srs.state"), "ENABLED=0\nSRS_DOMAIN=\nEXCLUDE=\n");

    // Called in the test's own process, with the state file as the only word on whether SRS is on.
    mailsvc::srs::ensureSRS();
    EXPECT_THAT(restrictions(), ::testing::Not(HasSubstr(entry))) << "a stored off stays off";
    // Written by hand because the route would wire Postfix as well as store the on, leaving
    // nothing for the start-up step to prove.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/tamrel/srs.state",
                                    "ENABLED=1\nSRS_DOMAIN=srs.test\nEXCLUDE=\n", 0600));
    mailsvc::srs::ensureSRS();
    EXPECT_THAT(restrictions(), HasSubstr(entry));
    // The newlines on both sides pin a whole line with an empty value, so a leftover a.test would
    // fail.
    EXPECT_THAT(fileText("/etc/default/postsrsd"), HasSubstr("\nSRS_EXCLUDE_DOMAINS=\n"));
}

}  // namespace
}  // namespace tamrel::test
