// The snapshot of the mail files on their real paths: a change of all three is put back byte for
// byte, and a file the change created is removed again.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_snapshot.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

TEST(MailSnapshot, PutsTheThreeFilesBackAndRemovesOneThatWasNotThere) {
    using namespace mail;
    const std::string mailboxes = "# Managed by tamrel Sitedesk\nann@a.test a.test/ann/\n";
    const std::string users = "ann@a.test:{PLAIN}x::::::userdb_quota_rule=*:storage=5M";
    ASSERT_TRUE(fs::writeFileAtomic(virtualMailboxUsersFile, mailboxes, 0644));
    ASSERT_TRUE(fs::writeFileAtomic(dovecotUsersFile, users, 0640));
    std::filesystem::remove(virtualAliasesFile);

    std::lock_guard lock(mailFileLock);
    MailSnapshot before = takeMailSnapshot();
    ASSERT_TRUE(appendToFile(virtualMailboxUsersFile, "bob@a.test a.test/bob/\n"));
    ASSERT_TRUE(replaceLineInFile(dovecotUsersFile, "ann@a.test", "ann@a.test:{PLAIN}y::::::"));
    ASSERT_TRUE(appendToFile(virtualAliasesFile, "@a.test ann@a.test\n"));
    ::chmod(dovecotUsersFile, 0600);

    before.restore();
    EXPECT_EQ(fileText(virtualMailboxUsersFile), mailboxes);
    EXPECT_EQ(fileText(dovecotUsersFile), users);
    EXPECT_EQ(modeOf(dovecotUsersFile), 0640u);
    EXPECT_FALSE(std::filesystem::exists(virtualAliasesFile));
}

}  // namespace
}  // namespace tamrel::test
