/*
 * Checks how SRS rewriting is switched on and off in Postfix and postsrsd, first through the pure
 * text helpers and then through whole runs. The runs work on files under a temporary root and
 * compare the exact list of recorded commands, so a changed order fails as surely as a missing
 * call. Switching on touches postsrsd first, then Postfix, and writes the state file only after
 * success. The start-up path reads that state file back to decide whether to apply the setup
 * again.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/srs/srs_config.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::mailsvc::srs {
namespace {

// The entry must stand before reject_unauth_destination or defer_unauth_destination, because
// Postfix takes the first restriction that decides and would refuse the bounce before reaching a
// later entry.
TEST(SRSConfig, TheAccessEntryGoesBeforeTheRelayCheckAndComesOutAgain) {
    const std::string e = srsAccessEntry();
    struct Case {
        std::string before, on, off;
    } cases[] = {
        {"permit_mynetworks, permit_sasl_authenticated, defer_unauth_destination",
         "permit_mynetworks, permit_sasl_authenticated, " + e + ",defer_unauth_destination",
         "permit_mynetworks, permit_sasl_authenticated,defer_unauth_destination"},
        {"permit_mynetworks reject_unauth_destination",
         "permit_mynetworks " + e + " reject_unauth_destination",
         "permit_mynetworks reject_unauth_destination"},
        {"", e, ""},
        {"permit_mynetworks", "permit_mynetworks " + e, "permit_mynetworks"},
    };
    // The entry borrows the list's own separator style: a comma list gets
    // "entry,defer_unauth_destination", a space list gets spaces. With no relay check it goes to
    // the end, and an empty list becomes the entry alone. Removal is not byte-exact for comma
    // lists: ", defer_unauth_destination" comes back as ",defer_unauth_destination".
    for (const Case& c : cases) {
        const std::string on = restrictionsWithEntry(c.before, e);
        EXPECT_EQ(on, c.on) << c.before;
        EXPECT_EQ(restrictionsWithEntry(on, e), on) << "a second switch adds nothing";
        EXPECT_EQ(restrictionsWithoutEntry(on, e), c.off) << c.before;
    }
    const std::string legacy =
        "check_recipient_access hash:" + std::string(postfix::legacySrsRecipientAccess());
    // Removal matches whatever entry text it is given, so the older hash: table can be taken out
    // with the same helper, along with one separator.
    EXPECT_EQ(restrictionsWithoutEntry(
                  "permit_mynetworks, " + legacy + ", reject_unauth_destination", legacy),
              "permit_mynetworks, reject_unauth_destination");
}

TEST(SRSConfig, DefaultsAndStateFiles) {
    // The commented-out SRS_DOMAIN line is turned into the active setting in place, while the
    // plain comment and the value "=" of SRS_SEPARATOR stay as they were.
    EXPECT_EQ(withPostsrsdOption("# c\n#SRS_DOMAIN=example.com\nSRS_SEPARATOR==\n", "SRS_DOMAIN",
                                 "srs.test"),
              "# c\nSRS_DOMAIN=srs.test\nSRS_SEPARATOR==\n");
    // A key that is absent is appended. The input has no final line feed, so one is added first;
    // otherwise the result would read "A=1SRS_EXCLUDE_DOMAINS=".
    EXPECT_EQ(withPostsrsdOption("A=1", "SRS_EXCLUDE_DOMAINS", ""), "A=1\nSRS_EXCLUDE_DOMAINS=\n");
    // Names are trimmed and lowercased before they are compared, so " A.test " and "a.TEST" become
    // one entry. Blank names and names with inner whitespace are dropped, which keeps a line feed
    // out of the line-based files.
    EXPECT_EQ(dedupeLower({" A.test ", "a.TEST", "", "b.test", "bad domain", "x\n.test", "b.test"}),
              (std::vector<std::string>{"a.test", "b.test"}));
    // A domain that does not pass as a name is stored as an empty value, not as an error.
    EXPECT_EQ(srsStateText(false, " Not A Domain ", {"A.test"}),
              "ENABLED=0\nSRS_DOMAIN=\nEXCLUDE=a.test\n");
    EXPECT_EQ(srsAccessTableText("srs.example.test"),
              "# Managed by tamrel — bounces to addresses postsrsd rewrote\n"
              "/^SRS[01][=+-][^@]*@srs\\.example\\.test$/ OK\n");
}

using Calls = std::vector<std::vector<std::string>>;

// Holds one commented option and one active empty option, so a run has to handle both forms.
const std::string stockDefaults = "#SRS_DOMAIN=example.com\nSRS_EXCLUDE_DOMAINS=\n";

// Gives each test its own file tree and recorder. Answers are matched by the leading arguments, so
// one answer for "postconf -h" serves both restriction lists.
class SRSApply : public testing::Test {
  protected:
    void SetUp() override {
        paths = dir.srs();
        dir.write("postfix/main.cf", "myhostname = mx.test\n");
        recorder.answer({"postconf", "-h"}, exec::RunResult{.exitCode = 0,
                                                            .out = "permit_mynetworks, "
                                                                   "reject_unauth_destination\n"});
    }
    // Built with the temporary root's table path, since the entry differs from the default one by
    // that path.
    std::string entry() const { return srsAccessEntry(paths.accessTable); }
    // The calls that connect Postfix, in order: both canonical maps, then each restriction list
    // read and written back, then the configuration check. The reload is left out, so the
    // refused-check test can use the same list.
    Calls wiring() const {
        return {{"postconf", "-e", "sender_canonical_maps=tcp:127.0.0.1:10001",
                 "sender_canonical_classes=envelope_sender",
                 "recipient_canonical_maps=tcp:127.0.0.1:10002",
                 "recipient_canonical_classes=envelope_recipient"},
                {"postconf", "-h", "smtpd_relay_restrictions"},
                {"postconf", "-e",
                 "smtpd_relay_restrictions=permit_mynetworks, " + entry() +
                     ",reject_unauth_destination"},
                {"postconf", "-h", "smtpd_recipient_restrictions"},
                {"postconf", "-e",
                 "smtpd_recipient_restrictions=permit_mynetworks, " + entry() +
                     ",reject_unauth_destination"},
                {"postfix", "check"}};
    }

    test::TestRoot dir;
    SRSPaths paths;
    exec::RecordingRunner recorder;
};

TEST_F(SRSApply, SwitchingOnSetsPostsrsdThenWiresPostfixAndRecordsTheState) {
    dir.write("default/postsrsd", stockDefaults);
    ASSERT_TRUE(configureSRS(true, "srs.test", {" B.test", "b.test", "c.test"}, paths));
    // postsrsd restarts with its new settings before Postfix is pointed at its two ports, and the
    // reload follows only after the check.
    Calls expected{{"systemctl", "restart", "postsrsd"}};
    for (auto& call : wiring()) expected.push_back(call);
    expected.push_back({"systemctl", "reload", "postfix"});
    EXPECT_EQ(recorder.calls(), expected);
    // " B.test" and "b.test" collapse into one excluded domain, in this file as well as in the
    // state file.
    EXPECT_EQ(test::fileText(paths.postsrsdDefaults),
              "SRS_DOMAIN=srs.test\nSRS_EXCLUDE_DOMAINS=b.test,c.test\n");
    EXPECT_EQ(test::fileText(paths.accessTable), srsAccessTableText("srs.test"));
    EXPECT_EQ(test::fileText(paths.stateFile),
              "ENABLED=1\nSRS_DOMAIN=srs.test\nEXCLUDE=b.test,c.test\n");
    EXPECT_EQ(test::modeOf(paths.stateFile), 0600u);
}

TEST_F(SRSApply, WithoutItsDefaultsPostsrsdIsInstalledFirst) {
    // No defaults file was written here, which is what leads to the installation; exit code 100
    // makes it fail.
    recorder.answer({"apt-get"}, exec::RunResult{.exitCode = 100, .out = "E: no package\n"});
    auto applied = configureSRS(true, "srs.test", {}, paths);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().text().starts_with("install postsrsd: ")) << applied.error().text();
    // The run ends at the failed installation: no restart and no postconf call follows.
    EXPECT_EQ(recorder.calls(), (Calls{{"apt-get", "install", "-y", "postsrsd"}}));
    EXPECT_FALSE(std::filesystem::exists(paths.stateFile));
}

// The checker's refusal puts the access table back; Postfix is not reloaded and the state is not
// recorded.
TEST_F(SRSApply, ARefusedPostfixCheckPutsTheWiringBack) {
    dir.write("default/postsrsd", stockDefaults);
    // Earlier content makes a restored table distinguishable from one that was merely deleted.
    dir.write("postfix/srs_recipient_access.regexp", "# earlier\n");
    recorder.answer({"postfix", "check"},
                    exec::RunResult{.exitCode = 1, .err = "fatal: bad table\n"});
    auto applied = configureSRS(true, "srs.test", {}, paths);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().text().starts_with("postfix check after SRS wiring: "))
        << applied.error().text();
    Calls expected{{"systemctl", "restart", "postsrsd"}};
    for (auto& call : wiring()) expected.push_back(call);
    // The list holds no postconf call that undoes the wiring, so the way back goes through the
    // files and not through further commands.
    EXPECT_EQ(recorder.calls(), expected);
    EXPECT_EQ(test::fileText(paths.accessTable), "# earlier\n");
    EXPECT_EQ(test::fileText(paths.postfixConfig.mainCf), "myhostname = mx.test\n");
    EXPECT_FALSE(std::filesystem::exists(paths.stateFile));
}

// Switching off ignores every failure, takes the entry out, and records the state.
TEST_F(SRSApply, SwitchingOffUnwiresReloadsAndStops) {
    // Replaces the answer from SetUp for the same command, so both lists now contain the entry
    // that has to come out.
    recorder.answer({"postconf", "-h"}, exec::RunResult{.exitCode = 0,
                                                        .out = "permit_mynetworks " + entry() +
                                                               " reject_unauth_destination\n"});
    recorder.answer({"systemctl", "stop"}, exec::RunResult{.exitCode = 5});
    ASSERT_TRUE(configureSRS(false, "", {}, paths));
    // The maps are emptied and Postfix reloaded before postsrsd stops, so Postfix no longer asks a
    // service that is going away. The stop exits with 5, yet the call succeeds.
    EXPECT_EQ(recorder.calls(),
              (Calls{{"postconf", "-e", "sender_canonical_maps=", "recipient_canonical_maps="},
                     {"postconf", "-h", "smtpd_relay_restrictions"},
                     {"postconf", "-e",
                      "smtpd_relay_restrictions=permit_mynetworks "
                      "reject_unauth_destination"},
                     {"postconf", "-h", "smtpd_recipient_restrictions"},
                     {"postconf", "-e",
                      "smtpd_recipient_restrictions=permit_mynetworks "
                      "reject_unauth_destination"},
                     {"systemctl", "reload", "postfix"},
                     {"systemctl", "stop", "postsrsd"}}));
    EXPECT_EQ(test::fileText(paths.stateFile), "ENABLED=0\nSRS_DOMAIN=\nEXCLUDE=\n");
}

TEST_F(SRSApply, TheStartUpReappliesOnlyAStoredSwitchOn) {
    dir.write("default/postsrsd", stockDefaults);
    // The stored domain alone is not enough: with ENABLED=0 not a single command runs.
    dir.write("tamrel/srs.state", "ENABLED=0\nSRS_DOMAIN=srs.test\n");
    ensureSRS(paths);
    EXPECT_TRUE(recorder.calls().empty());

    dir.write("tamrel/srs.state", "ENABLED=1\nSRS_DOMAIN=srs.test\nEXCLUDE=\n");
    ensureSRS(paths);
    // The first command is the same restart that switching on begins with.
    EXPECT_EQ(recorder.calls().front(),
              (std::vector<std::string>{"systemctl", "restart", "postsrsd"}));
    EXPECT_EQ(test::fileText(paths.postsrsdDefaults),
              "SRS_DOMAIN=srs.test\nSRS_EXCLUDE_DOMAINS=\n");
}

TEST(SRSConfig, TheAnswerKeepsItsKeys) {
    // The domain is passed through as it is, with its leading space and capitals; this conversion
    // does no cleaning.
    EXPECT_EQ(dumpJson(toJson(srsConfigAnswer{.Enabled = true, .SRSDomain = " SRS.test"})),
              R"({"enabled":true,"srs_domain":" SRS.test"})");
}

}  // namespace
}  // namespace tamrel::mailsvc::srs
