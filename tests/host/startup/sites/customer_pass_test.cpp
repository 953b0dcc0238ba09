// The per-customer pass of the start-up hardening run on real accounts and directories: what
// counts as a customer, the owners and modes it converges, and links planted where a customer
// (or, at /tmp/<user>, any local user) can plant them.
#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "startup/sites/customer_pass.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

// Each test has a web root of its own, as the tests of one executable share their sandbox.
std::string webRoot;

gid_t gidOf(const std::string& group) {
    return ::getgrnam(group.c_str())->gr_gid;
}

struct Entry {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool link = false;
};

Entry entryAt(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777, S_ISLNK(st.st_mode)};
}

void expectEntry(const std::string& path, const std::string& user, const std::string& group,
                 mode_t mode) {
    Entry e = entryAt(path);
    EXPECT_EQ(e.uid, user == "root" ? 0 : uidOf(user)) << path;
    EXPECT_EQ(e.gid, gidOf(group)) << path;
    EXPECT_EQ(e.mode, mode) << path << std::oct << " mode " << e.mode;
}

// A customer as site creation leaves one: home u:www-data 0710, /tmp/u u:u 0700.
void addCustomer(const std::string& user) {
    std::string home = webRoot + "/" + user;
    shell("useradd -r -s /bin/false -m -d " + home + " " + user + " && chown " + user +
          ":www-data " + home + " && chmod 710 " + home +
          " && install"
          " -d -o " +
          user + " -g " + user + " -m 700 /tmp/" + user);
}

void useWebRoot(const std::string& root) {
    webRoot = root;
    std::filesystem::create_directories(root);
}

struct PassRun {
    startup::CustomerPassCounts counts;
    std::string log;
};

PassRun runPass() {
    ::testing::internal::CaptureStdout();
    auto counts = startup::runCustomerPass(webRoot);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(counts) << counts.error().text();
    return {counts.value_or(startup::CustomerPassCounts{}), log};
}

TEST(CustomerPass, OnlyManagedCustomersCount) {
    useWebRoot("/var/www/only-customers");
    addCustomer("alice");
    // carol's home is a link to a directory elsewhere: no directory, so no entry at all.
    shell("useradd -r -s /bin/false -d " + webRoot +
          "/carol carol && install -d -m 755 /srv/carol" + " && ln -s /srv/carol " + webRoot +
          "/carol");
    shell("mkdir " + webRoot + "/backup.old " + webRoot + "/.cache " + webRoot + "/ghost " +
          webRoot + "/www-data " + webRoot + "/daemon && touch " + webRoot + "/notes");

    PassRun run = runPass();
    // Skipped: ghost (no user), daemon and www-data (system accounts), alice (in order).
    EXPECT_EQ(run.counts.fixed, 0);
    EXPECT_EQ(run.counts.skipped, 4) << run.log;
    expectEntry("/srv/carol", "root", "root", 0755);
    EXPECT_FALSE(std::filesystem::exists("/tmp/carol"));
    for (const char* name : {"ghost", "daemon", "www-data", "backup.old"}) {
        EXPECT_FALSE(std::filesystem::exists(webRoot + "/" + name + "/logs")) << name;
    }
    EXPECT_EQ(run.log.find("hardening migration applied"), std::string::npos) << run.log;
}

TEST(CustomerPass, ConvergesOwnersAndModesThenChangesNothing) {
    useWebRoot("/var/www/converge");
    addCustomer("dave");
    const std::string home = webRoot + "/dave";
    // Home root:root 0755 with a file of root's inside, no /tmp/dave, subdomains 0755.
    shell("chown root:root " + home + " && chmod 755 " + home + " && rmdir /tmp/dave && touch " +
          home + "/rootfile && install -d -m 755 " + home + "/subdomains");
    // /tmp/erin is root's, with a file inside and a link to a file of the system.
    addCustomer("erin");
    shell(
        "chown root:root /tmp/erin && chmod 755 /tmp/erin && touch /tmp/erin/f && "
        "ln -s /etc/hostname /tmp/erin/host");
    struct stat hostname {};
    ::stat("/etc/hostname", &hostname);

    PassRun first = runPass();
    EXPECT_EQ(first.counts.fixed, 2) << first.log;
    EXPECT_EQ(first.counts.skipped, 0);
    EXPECT_NE(first.log.find(R"("msg":"hardening migration applied","fixed":2,"skipped":0)"),
              std::string::npos)
        << first.log;

    expectEntry(home, "dave", "www-data", 0710);
    expectEntry(home + "/rootfile", "root", "root", 0644);  // not recursive
    expectEntry(home + "/subdomains", "dave", "www-data", 0710);
    expectEntry("/tmp/dave", "dave", "dave", 0700);
    expectEntry("/tmp/erin", "erin", "erin", 0700);
    expectEntry("/tmp/erin/f", "erin", "erin", 0644);  // recursive
    EXPECT_TRUE(entryAt("/tmp/erin/host").link);
    struct stat after {};
    ::stat("/etc/hostname", &after);
    EXPECT_EQ(after.st_uid, hostname.st_uid);
    EXPECT_EQ(after.st_mode, hostname.st_mode);

    PassRun second = runPass();
    EXPECT_EQ(second.counts.fixed, 0);
    EXPECT_EQ(second.counts.skipped, 2);
    EXPECT_EQ(second.log.find("hardening"), std::string::npos) << second.log;
}

TEST(CustomerPass, PlantedLinksLeaveTheirTargetsAlone) {
    useWebRoot("/var/www/planted");
    addCustomer("mallory");
    const std::string home = webRoot + "/mallory";
    // Targets a hostile customer would like root to hand over.
    shell("install -d -m 755 /srv/victim-sub /srv/victim-tmp");
    shell("rmdir /tmp/mallory && ln -s /srv/victim-sub " + home +
          "/subdomains && ln -s /srv/victim-tmp /tmp/mallory");

    PassRun run = runPass();
    for (const char* target : {"/srv/victim-sub", "/srv/victim-tmp"}) {
        expectEntry(target, "root", "root", 0755);
    }
    for (std::string link : {home + "/subdomains", std::string("/tmp/mallory")}) {
        EXPECT_TRUE(entryAt(link).link) << link;
        EXPECT_NE(
            run.log.find(
                R"("msg":"hardening: symbolic link left as it is","user":"mallory","path":")" +
                link + "\""),
            std::string::npos)
            << run.log;
    }
}

TEST(CustomerPass, AWebRootThatCannotBeListedFails) {
    auto counts = startup::runCustomerPass("/nonexistent/customers");
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().text(), "open /nonexistent/customers: No such file or directory");
}

}  // namespace
}  // namespace tamrel::test
