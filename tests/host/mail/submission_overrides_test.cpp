// The start-up repair of older submission and smtps services in master.cf against the real
// "postfix check": a sound file is patched and Postfix reloaded; a file the check refuses is put
// back byte for byte.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "mail/storage_paths.hpp"
#include "mail/submission_overrides.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view olderServices =
    "submission inet n       -       y       -       -       smtpd\n"
    "  -o syslog_name=postfix/submission\n"
    "  -o smtpd_tls_security_level=encrypt\n"
    "  -o smtpd_sasl_auth_enable=yes\n"
    "\n"
    "smtps     inet  n       -       y       -       -       smtpd\n"
    "  -o syslog_name=postfix/smtps\n"
    "  -o smtpd_tls_wrappermode=yes\n"
    "  -o smtpd_sasl_auth_enable=yes\n";

// The package's master.cf (its own copy, which an agent start does not edit) without its
// commented examples of the two services, which an older set-up replaced by its own, followed by
// `tail`.
std::string olderMasterCf(std::string_view tail) {
    std::string stock =
        runShell(
            "awk '/^#127.0.0.1:submission /{next} /^#(submission|submissions|smtps) /{skip=1} "
            "skip && !/^#/{skip=0} !skip' /usr/share/postfix/master.cf.dist")
            .output;
    return stock + "\n" + std::string(tail);
}

TEST(SubmissionOverrides, AnOlderMasterCfIsPatchedCheckedAndReloaded) {
    shell("systemctl start postfix");
    const std::string older = olderMasterCf(olderServices);
    ASSERT_TRUE(fs::writeFileAtomic(mail::postfixMasterCf, older, 0644));
    const size_t calls = systemctlCalls().size();

    mail::ensurePostfixSubmissionOverrides();
    const std::string patched = fileText(mail::postfixMasterCf);
    EXPECT_THAT(patched,
                HasSubstr("  -o smtpd_sasl_auth_enable=yes\n  -o smtpd_client_restrictions="
                          "permit_sasl_authenticated,permit_mynetworks,reject\n\nsmtps"));
    EXPECT_TRUE(
        patched.ends_with("  -o smtpd_client_restrictions=permit_sasl_authenticated,"
                          "permit_mynetworks,reject\n"));
    EXPECT_EQ(runShell("postfix check").status, 0);
    EXPECT_THAT(callsSince(calls), Contains("reload postfix"));

    const size_t again = systemctlCalls().size();
    mail::ensurePostfixSubmissionOverrides();
    EXPECT_EQ(fileText(mail::postfixMasterCf), patched);
    EXPECT_THAT(callsSince(again), Not(Contains("reload postfix")));
}

TEST(SubmissionOverrides, ARefusedFileIsPutBackByteForByte) {
    const std::string refused = olderMasterCf("brokenline\n\n" + std::string(olderServices));
    ASSERT_TRUE(fs::writeFileAtomic(mail::postfixMasterCf, refused, 0644));
    const size_t calls = systemctlCalls().size();
    mail::ensurePostfixSubmissionOverrides();
    EXPECT_EQ(fileText(mail::postfixMasterCf), refused);
    EXPECT_EQ(modeOf(mail::postfixMasterCf), 0644u);
    EXPECT_THAT(callsSince(calls), Not(Contains("reload postfix")));
}

}  // namespace
}  // namespace tamrel::test
