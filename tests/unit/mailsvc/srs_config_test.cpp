/*
 * Checks the SRS text helpers alone: editing Postfix restriction lists, changing postsrsd options,
 * and building the state file and access table. Strings go in and strings come out, so no command
 * runner or temporary directory is needed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mailsvc/srs/srs_config.hpp"

namespace tamrel::mailsvc::srs {
namespace {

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
    // Each list makes the full trip: entry in, entry in again, entry out. The empty list returns
    // to empty, and a list without a relay check gets the entry at its end.
    for (const Case& c : cases) {
        const std::string on = restrictionsWithEntry(c.before, e);
        EXPECT_EQ(on, c.on) << c.before;
        EXPECT_EQ(restrictionsWithEntry(on, e), on) << "a second switch adds nothing";
        EXPECT_EQ(restrictionsWithoutEntry(on, e), c.off) << c.before;
    }
    // The path is spelled out here, so the test also pins the literal text that must be found in
    // an existing configuration.
    const std::string legacy = "check_recipient_access hash:/etc/postfix/srs_recipient_access";
    EXPECT_EQ(restrictionsWithoutEntry(
                  "permit_mynetworks, " + legacy + ", reject_unauth_destination", legacy),
              "permit_mynetworks, reject_unauth_destination");
}

TEST(SRSConfig, DefaultsAndStateFiles) {
    // Only the line for the requested key changes, even though it starts out commented.
    EXPECT_EQ(withPostsrsdOption("# c\n#SRS_DOMAIN=example.com\nSRS_SEPARATOR==\n", "SRS_DOMAIN",
                                 "srs.test"),
              "# c\nSRS_DOMAIN=srs.test\nSRS_SEPARATOR==\n");
    EXPECT_EQ(withPostsrsdOption("A=1", "SRS_EXCLUDE_DOMAINS", ""), "A=1\nSRS_EXCLUDE_DOMAINS=\n");
    // Seven inputs leave two names: two pairs are duplicates after trimming and lowercasing, one
    // is blank, and two contain whitespace.
    EXPECT_EQ(dedupeLower({" A.test ", "a.TEST", "", "b.test", "bad domain", "x\n.test", "b.test"}),
              (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(srsStateText(false, " Not A Domain ", {"A.test"}),
              "ENABLED=0\nSRS_DOMAIN=\nEXCLUDE=a.test\n");
    // The pattern is anchored at both ends and accepts SRS0 or SRS1 followed by =, + or -, so an
    // ordinary mailbox at the same domain does not match.
    EXPECT_EQ(srsAccessTableText("srs.example.test"),
              "# Managed by tamrel — bounces to addresses postsrsd rewrote\n"
              "/^SRS[01][=+-][^@]*@srs\\.example\\.test$/ OK\n");
}

}  // namespace
}  // namespace tamrel::mailsvc::srs
