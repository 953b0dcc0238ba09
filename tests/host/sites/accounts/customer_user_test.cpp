// Customer Linux accounts with the real useradd, userdel and pkill, owners and modes: creation and
// removal with their subordinate ids, and the refusal of accounts the agent does not manage.
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "sites/accounts/customer_user.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Passed to both creation and deletion as the root of managed homes; a new customer's home must be
// this path plus a slash and the name.
constexpr const char* webRoot = "/var/www/customers";

// Uses lstat, so a symlink is reported as itself and not as its target. If the path is missing,
// the zeroed struct comes back with mode 0, which fails a directory check.
struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Fields count from 1 as cut does: 3 is the uid, 6 the home, 7 the shell. The output keeps its
// newline, so expected values end in one. An unknown user gives an empty string, and the pipe's
// status is that of cut, so checks for existence call getent alone.
std::string passwdField(const std::string& user, int field) {
    return runShell("getent passwd " + user + " | cut -d: -f" + std::to_string(field)).output;
}

class CustomerUserTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(webRoot); }
};

TEST_F(CustomerUserTest, CreateAndDeleteACustomer) {
    // The third argument picks the login shell: true gives /bin/bash here, false gives /bin/false
    // for bob below.
    ASSERT_TRUE(sites::createLinuxUser("alice", "/var/www/customers/alice", true, webRoot));
    EXPECT_EQ(passwdField("alice", 6), "/var/www/customers/alice\n");
    EXPECT_EQ(passwdField("alice", 7), "/bin/bash\n");
    struct stat home = statOf("/var/www/customers/alice");
    ASSERT_TRUE(S_ISDIR(home.st_mode));
    EXPECT_EQ(std::to_string(home.st_uid) + "\n", passwdField("alice", 3));
    // The range starts at 1000000 and holds 65536 ids, so it ends at 1065535 and the next one can
    // start at 1065536.
    EXPECT_THAT(fileText("/etc/subuid"), HasSubstr("alice:1000000:65536\n"));
    EXPECT_THAT(fileText("/etc/subgid"), HasSubstr("alice:1000000:65536\n"));

    // Ownership changes all the way down; a mode only on the named directory.
    ASSERT_EQ(runShell("mkdir -p /var/www/customers/alice/public_html/sub && "
                       "touch /var/www/customers/alice/public_html/sub/index.php && "
                       "chmod 0755 /var/www/customers/alice/public_html")
                  .status,
              0);
    ASSERT_TRUE(sites::chownDir("/var/www/customers/alice", "alice", "www-data"));
    EXPECT_EQ(runShell("stat -c %U:%G /var/www/customers/alice/public_html/sub/index.php").output,
              "alice:www-data\n");
    ASSERT_TRUE(sites::chmodDir("/var/www/customers/alice", "710"));
    // The mask drops the file type but keeps setuid, setgid and sticky, so those bits must be
    // clear too.
    EXPECT_EQ(statOf("/var/www/customers/alice").st_mode & 07777, 0710u);
    EXPECT_EQ(statOf("/var/www/customers/alice/public_html").st_mode & 07777, 0755u);

    // The mode is octal text, and neither 9 nor z is an octal digit.
    auto badMode = sites::chmodDir("/var/www/customers/alice", "9z");
    ASSERT_FALSE(badMode);
    EXPECT_THAT(badMode.error().text(),
                HasSubstr("chmod 9z /var/www/customers/alice: invalid mode"));
    auto badOwner = sites::chownDir("/var/www/customers/alice", "nosuchuser", "www-data");
    ASSERT_FALSE(badOwner);
    EXPECT_THAT(badOwner.error().text(),
                HasSubstr("chown -R nosuchuser:www-data /var/www/customers/alice: unknown user "
                          "nosuchuser"));

    // Deletion ends the customer's processes, removes the account and home, frees the ids.
    ASSERT_EQ(runShell("runuser -u alice -- sleep 300 >/dev/null 2>&1 &").status, 0);
    // The pause lets the background process start; finding it here shows that the deletion below
    // has a process to end.
    ASSERT_EQ(runShell("sleep 0.2; pgrep -u alice sleep").status, 0);
    ASSERT_TRUE(sites::deleteLinuxUser("alice", webRoot));
    EXPECT_NE(runShell("pgrep -u alice sleep").status, 0);
    EXPECT_NE(runShell("getent passwd alice").status, 0);
    EXPECT_FALSE(std::filesystem::exists("/var/www/customers/alice"));
    EXPECT_THAT(fileText("/etc/subuid"), Not(HasSubstr("alice:")));
    EXPECT_THAT(fileText("/etc/subgid"), Not(HasSubstr("alice:")));
    EXPECT_THAT(fileText("/run/sandbox/loginctl.log"), HasSubstr("disable-linger alice\n"));
}

TEST_F(CustomerUserTest, ExistingCustomerIsKeptAndGetsItsRanges) {
    ASSERT_TRUE(sites::createLinuxUser("bob", "/var/www/customers/bob", false, webRoot));
    EXPECT_EQ(passwdField("bob", 7), "/bin/false\n");
    // Overwriting the file takes bob's range away while the account stays, so the next creation
    // has to add it again.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subuid", "# kept\n", 0644));

    // For an existing customer the other home and shell are ignored and the call still succeeds;
    // only the missing range is filled in.
    ASSERT_TRUE(sites::createLinuxUser("bob", "/somewhere/else", true, webRoot));
    EXPECT_EQ(passwdField("bob", 7), "/bin/false\n");
    EXPECT_EQ(passwdField("bob", 6), "/var/www/customers/bob\n");
    // The whole file is compared: the foreign line survives and bob's range is appended once.
    EXPECT_EQ(fileText("/etc/subuid"), "# kept\nbob:1000000:65536\n");
    ASSERT_TRUE(sites::deleteLinuxUser("bob", webRoot));
}

TEST_F(CustomerUserTest, NewCustomerOnlyInItsManagedHome) {
    auto outside = sites::createLinuxUser("carol", "/home/carol", false, webRoot);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text(), "home /home/carol of carol must be /var/www/customers/carol");
    // The refusal comes before any account is made.
    EXPECT_NE(runShell("getent passwd carol").status, 0);
}

TEST_F(CustomerUserTest, MissingAccountCountsAsDeleted) {
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/subuid", "ghost:1000000:65536\nother:1065536:65536\n", 0644));
    // ghost has a range but no account. Deletion still succeeds and clears the leftover line,
    // while the neighbour's range, starting at 1000000 + 65536 = 1065536, stays.
    ASSERT_TRUE(sites::deleteLinuxUser("ghost", webRoot));
    EXPECT_EQ(fileText("/etc/subuid"), "other:1065536:65536\n");
}

TEST_F(CustomerUserTest, FailedUserdelKeepsTheRanges) {
    ASSERT_TRUE(sites::createLinuxUser("dave", "/var/www/customers/dave", false, webRoot));
    // userdel refuses to work while another program holds the password file's lock.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/passwd.lock", std::to_string(::getpid()), 0600));
    // The lock file names this test's own live process, so userdel takes the lock as held.
    auto failed = sites::deleteLinuxUser("dave", webRoot);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and the lock
    // would block later account changes.
    std::filesystem::remove("/etc/passwd.lock");
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text(), HasSubstr("userdel -rf dave: exit status 1: "));
    EXPECT_THAT(failed.error().text(), HasSubstr("cannot lock /etc/passwd"));
    // The ranges go only after userdel has succeeded; freed earlier, they could be handed to
    // another customer while dave still exists.
    EXPECT_THAT(fileText("/etc/subuid"), HasSubstr("dave:"));
    ASSERT_TRUE(sites::deleteLinuxUser("dave", webRoot));
}

TEST_F(CustomerUserTest, SystemAccountsAreNeverTouched) {
    // An account of the system's own whose name the customer pattern admits, like postgres.
    ASSERT_EQ(runShell("useradd -r -s /bin/false -d /var/lib/dbsvc dbsvc").status, 0);
    ASSERT_EQ(runShell("runuser -u www-data -- sleep 300 >/dev/null 2>&1 &").status, 0);
    ASSERT_EQ(runShell("runuser -u dbsvc -- sleep 300 >/dev/null 2>&1 &").status, 0);
    ASSERT_EQ(runShell("sleep 0.2").status, 0);
    // Taken before the loop, so one comparison afterwards covers every refused creation and
    // deletion.
    std::string subuid = fileText("/etc/subuid");

    for (const char* user : {"root", "www-data", "nobody", "dbsvc"}) {
        // This is the home a new customer of that name would need, so the refusal must come from
        // the account itself and not from its path.
        std::string home = std::string(webRoot) + "/" + user;
        auto created = sites::createLinuxUser(user, home, true, webRoot);
        ASSERT_FALSE(created) << user;
        EXPECT_THAT(created.error().text(), HasSubstr("is not a customer account managed by"));
        auto deleted = sites::deleteLinuxUser(user, webRoot);
        ASSERT_FALSE(deleted) << user;
        EXPECT_THAT(deleted.error().text(), HasSubstr("is not a customer account managed by"));
        EXPECT_EQ(runShell(std::string("getent passwd ") + user).status, 0) << user;
    }
    // The processes started above must outlive the refused deletions, which shows that the refusal
    // comes before any process is ended.
    EXPECT_EQ(runShell("pgrep -u www-data sleep").status, 0);
    EXPECT_EQ(runShell("pgrep -u dbsvc sleep").status, 0);
    EXPECT_EQ(fileText("/etc/subuid"), subuid);
    EXPECT_THAT(fileText("/run/sandbox/loginctl.log"), Not(HasSubstr("www-data")));
}

}  // namespace
}  // namespace tamrel::test
