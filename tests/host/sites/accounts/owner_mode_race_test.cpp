// Owner and mode changes in a customer's tree with a second process playing the customer,
// swapping directories for links to root's files while root changes owners and modes there.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/fs/owner_mode.hpp"
#include "core/host/user_account.hpp"
#include "sites/accounts/customer_user.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

const std::string home = "/var/www/customers/racer";

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

class OwnerModeRace : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /var/www/customers && useradd -r -s /bin/false -m -d " + home +
              " racer && install -m 0600 /dev/null /root/target.txt && "
              "install -d -m 0700 /root/targetdir && install -m 0600 /dev/null "
              "/root/targetdir/inner.txt");
    }
};

// The customer's loop: the document root (and a directory inside it) keep turning into links to
// root's file and directory. Writes one byte to `ready` after the first round, stops when `stop`
// is closed.
[[noreturn]] void playCustomer(uid_t uid, gid_t gid, int ready, int stop) {
    if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    const std::string root = home + "/pub";
    const std::string sub = root + "/sub";
    bool told = false;
    for (;;) {
        pollfd p{.fd = stop, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 0) != 0) ::_exit(0);
        ::mkdir(root.c_str(), 0755);
        ::mkdir(sub.c_str(), 0755);
        ::rmdir(sub.c_str());
        ::symlink("/root/targetdir", sub.c_str());
        ::unlink(sub.c_str());
        ::rmdir(root.c_str());
        ::symlink("/root/target.txt", root.c_str());
        ::unlink(root.c_str());
        ::symlink("/root/targetdir", root.c_str());
        ::unlink(root.c_str());
        if (!told) {
            told = (::write(ready, "x", 1) == 1);
        }
    }
}

TEST_F(OwnerModeRace, SwappedLinksNeverLeadRootOutOfTheHome) {
    auto racer = host::lookupUserAccount("racer");
    ASSERT_TRUE(racer);
    int ready[2];
    int stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        playCustomer(racer->uid, racer->gid, ready[1], stop[0]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the customer's loop did not start";

    const fs::Ownership owner{.uid = racer->uid, .gid = racer->gid};
    const std::string root = home + "/pub";
    for (int round = 0; round < 3000; ++round) {
        (void)fs::setOwnerModeBeneath(home, root, owner, 0755);
        (void)fs::setOwnerModeBeneath(home, root + "/sub", owner, 0777);
        (void)fs::chownTreeBeneath(home, home, owner);
        (void)sites::chownDir(root, "racer", "racer");
        (void)sites::chmodDir(root, "755");
        (void)sites::chmodDir(root + "/sub", "777");
    }
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    for (const char* path : {"/root/target.txt", "/root/targetdir/inner.txt"}) {
        struct stat st = statOf(path);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_gid, 0u) << path;
    }
    struct stat dir = statOf("/root/targetdir");
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(dir.st_uid, 0u);
}

TEST_F(OwnerModeRace, LinksInTheTreeStayAsTheyAre) {
    shell(
        "mkdir -p " + home + "/tree/sub && touch " + home + "/tree/sub/own.txt && ln -s " +
        "/root/target.txt " + home + "/tree/link && ln -s /root/targetdir " + home +
        "/tree/dirlink && install -m 0600 /dev/null /var/root-only.txt && ln /var/root-only.txt " +
        home + "/tree/hard");
    ASSERT_TRUE(sites::chownDir(home + "/tree", "racer", "www-data"));
    EXPECT_EQ(runShell("stat -c %U:%G " + home + "/tree/sub/own.txt").output, "racer:www-data\n");
    EXPECT_EQ(runShell("stat -c %U " + home + "/tree/link").output, "root\n");
    // A second name of root's file in the tree (a hard link) is left too.
    for (const char* path :
         {"/root/target.txt", "/root/targetdir/inner.txt", "/var/root-only.txt"}) {
        EXPECT_EQ(statOf(path).st_uid, 0u) << path;
    }

    // A link where the named path itself should be is refused, not followed.
    auto refused = sites::chmodDir(home + "/tree/link", "777");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "chmod 777 " + home + "/tree/link: open " + home +
                                          "/tree/link: path leaves " + home +
                                          " or passes a symbolic link");
    auto through = sites::chownDir(home + "/tree/dirlink/inner.txt", "racer", "racer");
    EXPECT_FALSE(through);
    EXPECT_EQ(statOf("/root/target.txt").st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tamrel::test
