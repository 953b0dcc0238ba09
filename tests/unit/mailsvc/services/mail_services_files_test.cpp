/*
 * Covers the texts behind the choice of mail services: the managed region in Postfix's master.cf,
 * the Dovecot drop-in with the protocols, and the state file that keeps the choice. All are built
 * and parsed as strings, so no service or file is touched. For the region and the state, output is
 * fed back in to show that applying a choice twice changes nothing.
 */
#include <string>

#include <gtest/gtest.h>

#include "mailsvc/services/mail_services.hpp"

namespace tamrel::mailsvc {
namespace {

// Used both inside the older unmarked block and inside the marked region, so a change here alters
// the input of one check and the expectation of another.
const std::string submission =
    "submission inet n       -       y       -       -       smtpd\n"
    "  -o syslog_name=postfix/submission\n"
    "  -o smtpd_tls_security_level=encrypt\n"
    "  -o smtpd_sasl_auth_enable=yes\n"
    "  -o smtpd_reject_unlisted_recipient=no\n"
    "  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject\n"
    "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject\n"
    "  -o milter_macro_daemon_name=ORIGINATING\n";

TEST(MailServicesFiles, ManagedRegionIsReplacedWholeAndTheLegacyBlockGoes) {
    const std::string stock = "smtp      inet  n       -       y       -       -       smtpd\n";
    const std::string legacy =
        stock + "\n# Submission — authenticated SMTP for customers (port 587)\n" + submission +
        "\n\nrelay     unix  -       -       y       -       -       smtp\n";
    const std::string stripped = stripManagedPostfixRegion(legacy);
    // The heading, the service line and its indented options all go. Of the blank lines around
    // them, one before and two after, a single one remains, so stripping leaves no growing gap.
    EXPECT_EQ(stripped, stock + "\nrelay     unix  -       -       y       -       -       smtp\n");

    const std::string once = stripped + managedPostfixRegion(true, false);
    EXPECT_EQ(managedPostfixRegion(true, false),
              "# === tamrel-mail-services BEGIN (managed) ===\n" + submission +
                  "# === tamrel-mail-services END ===\n");
    EXPECT_EQ(stripManagedPostfixRegion(once) + managedPostfixRegion(true, false), once)
        << "a second apply of the same choice is byte-stable";
    // With both services off the markers are still written, around nothing.
    EXPECT_EQ(managedPostfixRegion(false, false),
              "# === tamrel-mail-services BEGIN (managed) ===\n"
              "# === tamrel-mail-services END ===\n");

    // Without an END there is no telling where the region stops; cutting to the end of the file
    // could take foreign services along.
    const std::string unterminated = stock + "# === tamrel-mail-services BEGIN (managed) ===\nx\n";
    EXPECT_EQ(stripManagedPostfixRegion(unterminated), unterminated)
        << "a BEGIN without END removes nothing";
}

TEST(MailServicesFiles, DovecotDropInFollowsTheInstalledVersion) {
    const std::vector<std::string> installed{"imap", "lmtp", "pop3", "sieve"};
    EXPECT_EQ(protocolsDropInText({2, 4}, true, false, installed),
              "# Managed by tamrel Sitedesk — mail access protocols\n"
              "protocols {\n  imap = yes\n  pop3 = no\n}\n");
    // Up to 2.3 the setting is one list that replaces the default, so lmtp and sieve must be named
    // or they would stop. The 2.4 block above switches single protocols and can leave them out.
    EXPECT_EQ(protocolsDropInText({2, 3}, true, false, installed),
              "# Managed by tamrel Sitedesk — mail access protocols\n"
              "protocols = imap lmtp sieve\n");
    EXPECT_EQ(protocolsDropInText({2, 3}, false, true, {"imap", "lmtp"}),
              "# Managed by tamrel Sitedesk — mail access protocols\n"
              "protocols = lmtp pop3\n");
    // An empty list is written as the word "none".
    EXPECT_EQ(protocolsDropInText({2, 3}, false, false, {"imap"}),
              "# Managed by tamrel Sitedesk — mail access protocols\n"
              "protocols = none\n");
}

TEST(MailServicesFiles, StateFileCountsOnlyOneAsOnAndMissingKeysAsOn) {
    // Blanks around a line are dropped, so " IMAP=1 " counts. "imap=0" is a different key and does
    // not switch IMAP off, "yes" is not 1 and leaves POP3 off, and the two keys not given stay on.
    const mailServicesConfig parsed = parseMailServicesState(" IMAP=1 \nPOP3=yes\nimap=0\n#x\n");
    EXPECT_TRUE(parsed.IMAP);
    EXPECT_FALSE(parsed.POP3);
    EXPECT_TRUE(parsed.Submission);
    EXPECT_TRUE(parsed.SMTPS);
    const mailServicesConfig choice{
        .IMAP = true, .POP3 = false, .Submission = false, .SMTPS = true};
    EXPECT_EQ(mailServicesStateText(choice), "IMAP=1\nPOP3=0\nSUBMISSION=0\nSMTPS=1\n");
    const mailServicesConfig again = parseMailServicesState(mailServicesStateText(choice));
    EXPECT_EQ(mailServicesStateText(again), mailServicesStateText(choice));
}

}  // namespace
}  // namespace tamrel::mailsvc
