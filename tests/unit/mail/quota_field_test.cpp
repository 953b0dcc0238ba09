/*
 * Checks which quota field is written for the installed Dovecot and how existing user lines are
 * moved to the newer form. The version comes from commands, answered here by a recording runner
 * that must exist before the call under test. The migration rewrites the users file in place of
 * the old one, and leaves it alone when the version or the content gives no cause.
 */
#include "mail/quota_field.hpp"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mail {
namespace {

using test::fileText;
using test::inodeOf;
using test::TempDir;

// "dovecot --version" answers `version`; an empty text makes the version undetectable.
void installedDovecot(exec::RecordingRunner& runner, std::string version) {
    if (version.empty()) {
        // Both commands have to fail, so that neither can supply a version.
        runner.answer({"dovecot"}, exec::RunResult{.exitCode = 127, .out = "not found"});
        runner.answer({"dpkg-query"}, exec::RunResult{.exitCode = 1});
    } else {
        runner.answer({"dovecot", "--version"},
                      exec::RunResult{.exitCode = 0, .out = version + " (abc)\n"});
    }
}

TEST(MailQuotaField, FollowsTheInstalledDovecot) {
    struct Case {
        std::string version;
        std::string field;
    } cases[] = {
        {"2.3.19.1", "userdb_quota_rule=*:storage=512M"},
        {"2.4.1", "userdb_quota_storage_size=512M"},
        {"3.0.0", "userdb_quota_storage_size=512M"},
        {"", "userdb_quota_storage_size=512M"},
    };
    // An unknown version is treated like 2.4 and later, so the older form needs a version that was
    // really detected.
    for (const Case& c : cases) {
        exec::RecordingRunner runner;
        installedDovecot(runner, c.version);
        EXPECT_EQ(dovecotQuotaField(512), c.field) << c.version;
    }
}

TEST(MailQuotaField, MigratesTheOlderFormOnceOn24) {
    TempDir dir;
    const std::string users =
        dir.write("users",
                  "# Managed by tamrel Sitedesk\n"
                  "a@x.test:{SHA512-CRYPT}$6$a::::::userdb_quota_rule=*:storage=512M\n"
                  "b@x.test:{SHA512-CRYPT}$6$b::::::userdb_quota_rule=*:storage=1024M\n"
                  "c@x.test:{SHA512-CRYPT}$6$c::::::userdb_quota_rule=*:storage=10%\n"
                  "d@x.test:{SHA512-CRYPT}$6$d::::::userdb_quota_rule=Trash:storage=5M\n"
                  "e@x.test:{SHA512-CRYPT}$6$e::::\n");
    ::chmod(users.c_str(), 0640);
    {
        // The block ends this runner before the one that answers 2.4.1 is set up.
        exec::RecordingRunner runner;
        installedDovecot(runner, "2.3.19.1");
        migrateDovecotUserdbQuotaField(users);
    }
    EXPECT_NE(fileText(users).find("a@x.test:{SHA512-CRYPT}$6$a::::::userdb_quota_rule"),
              std::string::npos)
        << "2.3 reads the older form";

    exec::RecordingRunner runner;
    installedDovecot(runner, "2.4.1");
    // Just a rule of the form `*:storage=<number>M` has its amount carried over, as with 512M. A
    // percentage, a rule for the Trash folder and a line without extra fields stay as they are.
    migrateDovecotUserdbQuotaField(users);
    EXPECT_EQ(fileText(users),
              "# Managed by tamrel Sitedesk\n"
              "a@x.test:{SHA512-CRYPT}$6$a::::::userdb_quota_storage_size=512M\n"
              "b@x.test:{SHA512-CRYPT}$6$b::::::userdb_quota_storage_size=1024M\n"
              "c@x.test:{SHA512-CRYPT}$6$c::::::userdb_quota_rule=*:storage=10%\n"
              "d@x.test:{SHA512-CRYPT}$6$d::::::userdb_quota_rule=Trash:storage=5M\n"
              "e@x.test:{SHA512-CRYPT}$6$e::::\n");
    EXPECT_EQ(test::modeOf(users), 0640u);

    // A rewrite is expected to put a new file in place, which changes the inode; an equal inode
    // therefore shows that no write took place, which equal text could not.
    const ino_t migrated = inodeOf(users);
    migrateDovecotUserdbQuotaField(users);
    EXPECT_EQ(inodeOf(users), migrated) << "a file with nothing to migrate is not rewritten";
}

}  // namespace
}  // namespace tamrel::mail
