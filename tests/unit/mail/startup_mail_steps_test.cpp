/*
 * Checks two edits of mail server configuration that take a text and hand back the edited text, so
 * the tests need no files or running services. Both edits must be repeatable: their own output is
 * fed back in and has to come out as already done. One edit signals that with an empty optional,
 * the other with an empty list of patched services.
 */
#include <string>

#include <gtest/gtest.h>

#include "mail/lmtp_username_format.hpp"
#include "mail/submission_overrides.hpp"

namespace tamrel::mail {
namespace {

// The input mixes lines that must change with lines that must not. The commented setting and the
// %Lu form stay as they are, while both active %{user...} forms become %{user | lower}.
// Indentation and the trailing remark survive, and the form without spaces around the equals sign
// gains them.
TEST(MailStartupSteps, LmtpLooksUsersUpByTheirLowerCaseAddress) {
    const std::string_view lmtp =
        "protocol lmtp {\n"
        "  # auth_username_format = %{user | username}\n"
        "  auth_username_format = %{user | username | lower} # local part\n"
        "}\n"
        "auth_username_format=%{user}\n"
        "auth_username_format = %Lu\n";
    const auto edited = withLowerUsernameFormat(lmtp);
    EXPECT_EQ(edited,
              "protocol lmtp {\n"
              "  # auth_username_format = %{user | username}\n"
              "  auth_username_format = %{user | lower} # local part\n"
              "}\n"
              "auth_username_format = %{user | lower}\n"
              "auth_username_format = %Lu\n");
    EXPECT_EQ(withLowerUsernameFormat(*edited), std::nullopt) << "a second run changes nothing";
    // A text without an active username format gets no new line; nullopt tells the caller there is
    // nothing to write.
    EXPECT_EQ(withLowerUsernameFormat("protocol lmtp {\n  #mail_plugins = $mail_plugins\n}\n"),
              std::nullopt);
}

// The two leading spaces are part of the value: in master.cf a line that starts with white space
// continues the service entry above it.
constexpr std::string_view override =
    "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject\n";

TEST(MailStartupSteps, SubmissionServicesGetTheClientOverride) {
    const std::string packageExample =
        "smtp      inet  n       -       y       -       -       smtpd\n"
        "#submission inet n       -       y       -       -       smtpd\n"
        "#  -o syslog_name=postfix/submission\n"
        "#  -o smtpd_client_restrictions=$mua_client_restrictions\n"
        "#smtps     inet  n       -       y       -       -       smtpd\n"
        "#  -o smtpd_client_restrictions=$mua_client_restrictions\n"
        "\n"
        "pickup    unix  n       -       y       60      1       pickup\n";
    // Commented service lines do not count as services, so a file holding only the packaged
    // example comes back byte for byte.
    EXPECT_TRUE(withSubmissionOverrides(packageExample).patched.empty());
    EXPECT_EQ(withSubmissionOverrides(packageExample).text, packageExample);

    const std::string olderAtTheEnd =
        packageExample +
        "submission inet n       -       y       -       -       smtpd\n"
        "  -o syslog_name=postfix/submission\n"
        "  -o smtpd_sasl_auth_enable=yes\n";
    // The commented example comes first and speaks of the restriction: the older block stays.
    EXPECT_TRUE(withSubmissionOverrides(olderAtTheEnd).patched.empty());

    const std::string older =
        "smtp      inet  n       -       y       -       -       smtpd\n"
        "submission inet n       -       y       -       -       smtpd\n"
        "  -o syslog_name=postfix/submission\n"
        "  -o smtpd_sasl_auth_enable=yes\n"
        "\n"
        "smtps     inet  n       -       y       -       -       smtpd\n"
        "  -o syslog_name=postfix/smtps\n"
        "  -o smtpd_tls_wrappermode=yes\n";
    // The override goes behind the last option of a block: before the blank line for submission,
    // at the very end of the text for smtps. The plain smtp service gets none.
    auto patched = withSubmissionOverrides(older);
    EXPECT_EQ(patched.text,
              "smtp      inet  n       -       y       -       -       smtpd\n"
              "submission inet n       -       y       -       -       smtpd\n"
              "  -o syslog_name=postfix/submission\n"
              "  -o smtpd_sasl_auth_enable=yes\n" +
                  std::string(override) +
                  "\n"
                  "smtps     inet  n       -       y       -       -       smtpd\n"
                  "  -o syslog_name=postfix/smtps\n"
                  "  -o smtpd_tls_wrappermode=yes\n" +
                  std::string(override));
    // The labels keep the spacing of the service line, hence the five spaces in the second one.
    EXPECT_EQ(patched.patched,
              (std::vector<std::string_view>{"submission inet", "smtps     inet"}));
    EXPECT_TRUE(withSubmissionOverrides(patched.text).patched.empty());
}

}  // namespace
}  // namespace tamrel::mail
