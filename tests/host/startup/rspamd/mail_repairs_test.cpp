// The mail repairs of the start-up run on Debian's own Postfix and Dovecot: steps 17 and 26 give
// an older host the quota settings and the submission override, and the Dovecot block of a mail
// server migrates the users' quota fields once Dovecot is 2.4, applies the quota settings, and
// replaces a crippled main file before it sets the storage up again.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/fs/atomic_write.hpp"
#include "mail/mail_paths.hpp"
#include "mail/storage_paths.hpp"
#include "mail/storage_texts.hpp"
#include "startup/hardening_migration.hpp"
#include "startup/rspamd/mail_blocks.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view clientOverride =
    "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject\n";

TEST(MailRepairs, TheRunGivesAnOlderHostQuotaSettingsAndTheSubmissionOverride) {
    const std::string older = runShell("grep -v '^#' /etc/postfix/master.cf").output +
                              "submission inet n       -       y       -       -       smtpd\n"
                              "  -o syslog_name=postfix/submission\n"
                              "  -o smtpd_sasl_auth_enable=yes\n";
    ASSERT_TRUE(fs::writeFileAtomic(mail::postfixMasterCf, older, 0644));
    stdfs::remove(mail::quotaConf);
    Config cfg;
    cfg.serverRoles = "web";

    startup::RunHardeningMigration(cfg);
    EXPECT_EQ(fileText(mail::postfixMasterCf), older + std::string(clientOverride));
    EXPECT_EQ(fileText(mail::quotaConf), mail::quotaConfText({2, 3}));
    EXPECT_THAT(runShell("postconf -h smtpd_recipient_restrictions").output,
                HasSubstr("check_policy_service unix:private/quota-status"));
    EXPECT_EQ(runShell("postfix check").status, 0);
}

TEST(MailRepairs, TheDovecotBlockMigratesQuotaFieldsOnMailServersOnce24) {
    const std::string users =
        "# Managed by tamrel Sitedesk\n"
        "ann@a.test:{SHA512-CRYPT}$6$x::::::userdb_quota_rule=*:storage=512M\n";
    ASSERT_TRUE(fs::writeFileAtomic(mail::dovecotUsersFile, users, 0640));
    stdfs::remove(mail::quotaConf);
    const std::string mainFile = fileText(mail::dovecotConf);
    Config mailServer;
    mailServer.serverRoles = "mail_storage";

    startup::runDovecotBlock(mailServer);
    EXPECT_EQ(fileText(mail::dovecotUsersFile), users) << "Dovecot 2.3 reads the older form";
    EXPECT_EQ(fileText(mail::quotaConf), mail::quotaConfText({2, 3}));

    // After an upgrade to 2.4 (told by a stand-in for its version) the fields are rewritten, on
    // mail servers only.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/bin/dovecot",
                                    "#!/bin/sh\n[ \"$1\" = --version ] && "
                                    "{ echo '2.4.1 (test)'; exit 0; }\nexec /usr/sbin/dovecot "
                                    "\"$@\"\n",
                                    0755));
    Config webServer;
    webServer.serverRoles = "web";
    startup::runDovecotBlock(webServer);
    EXPECT_EQ(fileText(mail::dovecotUsersFile), users);
    startup::runDovecotBlock(mailServer);
    stdfs::remove("/run/sandbox/bin/dovecot");
    // The 2.4 version lines the block wrote are Dovecot 2.3's undoing.
    ASSERT_TRUE(fs::writeFileAtomic(mail::dovecotConf, mainFile, 0644));
    EXPECT_EQ(fileText(mail::dovecotUsersFile),
              "# Managed by tamrel Sitedesk\n"
              "ann@a.test:{SHA512-CRYPT}$6$x::::::userdb_quota_storage_size=512M\n");
    EXPECT_EQ(modeOf(mail::dovecotUsersFile), 0640u);
}

TEST(MailRepairs, ACrippledMainFileIsReplacedAndTheStorageSetUpAgain) {
    const std::string stock = fileText(mail::dovecotConf);
    ASSERT_TRUE(fs::writeFileAtomic(mail::stockDovecotConf, stock, 0644));
    ASSERT_TRUE(fs::writeFileAtomic(mail::dovecotConf, "protocols = imap\n", 0644));
    stdfs::remove(mail::authIncludeFile);
    Config mailServer;
    mailServer.serverRoles = "mail_storage";

    startup::runDovecotBlock(mailServer);
    EXPECT_EQ(fileText(mail::crippledDovecotConf), "protocols = imap\n");
    EXPECT_TRUE(fileText(mail::dovecotConf).starts_with(stock));
    EXPECT_THAT(fileText(mail::dovecotConf), HasSubstr("\nlisten = *, ::\n"));
    EXPECT_THAT(fileText(mail::authIncludeFile), HasSubstr("driver = passwd-file"));
    EXPECT_EQ(runShell("doveconf -n >/dev/null").status, 0);
}

}  // namespace
}  // namespace tamrel::test
