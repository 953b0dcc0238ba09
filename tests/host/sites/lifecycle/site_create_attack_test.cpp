// POST /api/v1/sites under attack and faults, against real useradd, nginx, PHP-FPM and Apache:
// customers planting links, colliding names, a full configuration directory, a failed rollback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/open_gate.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SiteCreateAttack : public SiteSuite {
  protected:
    static void expect409(const Json& body, const std::string& error) {
        HttpResponse r = createSite(body);
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(r.json()["error"], error) << r.body;
        EXPECT_EQ(r.json()["data"], nullptr);
    }
};

// nginx and Apache open the logs as root, in a tree of root's: the customer reads them there
// and through the link in its home, but cannot place a link among them; a second site keeps both.
TEST_F(SiteCreateAttack, LogsLiveInTheRootOwnedTree) {
    ASSERT_EQ(createSite(siteBody("lena", "lena.test")).status, 201);
    const std::string logs = "/var/log/tamrel-sites/lena";
    EXPECT_EQ(runShell("stat -c '%U:%G %a' " + logs).output, "root:lena 750\n");
    EXPECT_NE(runShell("runuser -u lena -- ln -s /root/pwned " + logs + "/x.log").status, 0);
    waitForSite("lena.test");
    EXPECT_EQ(
        runShell("runuser -u lena -- cat " + homeOf("lena") + "/logs/lena.test.access.log").status,
        0);

    Json second = siteBody("lena", "shop.lena.test");
    second["document_root"] = "shop";
    ASSERT_EQ(createSite(second).status, 201);
    waitForSite("shop.lena.test");
    EXPECT_EQ(runShell("readlink " + homeOf("lena") + "/logs").output, logs + "\n");
    EXPECT_EQ(runShell("stat -c '%U:%G %a' " + logs).output, "root:lena 750\n");
}

// A document root swapped for a link into another customer's home is refused by nginx and, with
// the Apache handler, by Apache.
TEST_F(SiteCreateAttack, DocumentRootSwappedForALinkAnswers403) {
    ASSERT_EQ(createSite(siteBody("vic", "vic.test")).status, 201);
    shell("cd " + homeOf("vic") + "/public_html && echo secret >secret.txt && echo secret " +
          ">secret.css && chown vic:vic secret.txt secret.css");
    ASSERT_EQ(createSite(siteBody("nora", "nora.test")).status, 201);
    Json apache = siteBody("otto", "otto.test");
    apache["php_handler"] = "apache";
    ASSERT_EQ(createSite(apache).status, 201);
    waitForSite("vic.test");
    waitForSite("nora.test");
    waitForSite("otto.test");
    EXPECT_EQ(page("vic.test", "/secret.txt"), "secret\n");

    // nginx serves nora's static files itself; otto's other files come from Apache.
    const std::pair<std::string, std::string> probes[] = {{"nora", "/secret.css"},
                                                          {"otto", "/secret.txt"}};
    for (const auto& [user, path] : probes) {
        shell("cd " + homeOf(user) + " && runuser -u " + user +
              " -- sh -c 'mv public_html old && ln -s " + homeOf("vic") +
              "/public_html public_html'");
        const std::string host = user + ".test";
        EXPECT_EQ(statusOf(host, path), "403") << host;
        for (const std::string& any : {path, std::string("/secret.txt")}) {
            EXPECT_THAT(page(host, any), Not(HasSubstr("secret"))) << host << any;
        }
    }
}

TEST_F(SiteCreateAttack, CollisionsWithOtherCustomersAnswer409) {
    ASSERT_EQ(createSite(siteBody("ann", "foo-bar.test")).status, 201);
    expect409(siteBody("ann-foo", "bar.test"),
              "vhost file /etc/nginx/sites-enabled/ann-foo-bar.test.conf belongs to customer ann");

    ASSERT_EQ(createSite(siteBody("dave", "Dave.Example.test")).status, 201);
    expect409(siteBody("aaron", "DAVE.EXAMPLE.TEST"),
              "domain DAVE.EXAMPLE.TEST is already served by the site of customer dave "
              "(/etc/nginx/sites-enabled/dave-Dave.Example.test.conf)");

    const std::string apacheDefault = fileText("/etc/apache2/sites-available/000-default.conf");
    ASSERT_FALSE(apacheDefault.empty());
    Json server = siteBody("sam", "000-default");
    server["php_handler"] = "apache";
    expect409(server,
              "vhost file /etc/apache2/sites-available/000-default.conf was not written "
              "by the agent for customer sam");
    EXPECT_EQ(fileText("/etc/apache2/sites-available/000-default.conf"), apacheDefault);

    ASSERT_EQ(createSite(siteBody("kim", "kim.test")).status, 201);
    expect409(siteBody("kim_x", "kimx.test"), "customer name kim_x collides with customer kim");
    ASSERT_EQ(createSite(siteBody("lou_y", "lou.test")).status, 201);
    expect409(siteBody("lou", "lou2.test"), "customer name lou collides with customer lou_y");

    // Nothing of the refused customers stays, and the others' sites still serve.
    for (const char* user : {"ann-foo", "aaron", "sam", "kim_x", "lou"}) {
        EXPECT_NE(runShell(std::string("getent passwd ") + user).status, 0) << user;
    }
    waitForSite("foo-bar.test");
    EXPECT_THAT(page("foo-bar.test", "/"), HasSubstr("foo-bar.test"));
    EXPECT_THAT(page("dave.example.test", "/"), HasSubstr("Dave.Example.test"));
    waitForSite("kim.test");
}

// A FIFO the customer puts where a default file of a new document root goes, after the check
// that the document root is empty, would hold the worker writing it, and the creation with it,
// until someone opened the FIFO: the creation answers, the FIFO stays as the customer left it,
// and the other default file is written.
TEST_F(SiteCreateAttack, FifoInPlaceOfADefaultFileHoldsNothingUp) {
    ASSERT_EQ(createSite(siteBody("fifa", "fifa.test")).status, 201);
    const std::string shop = homeOf("fifa") + "/shop";
    shell("runuser -u fifa -- mkdir " + shop);
    HttpResponse r;
    {
        // While the agent opens the welcome page, the customer plants the FIFO at robots.txt.
        OpenGate gate(shop, [&](const std::string& name) {
            if (name != "index.html") return;
            shell("runuser -u fifa -- mkfifo " + shop + "/robots.txt");
        });
        Json second = siteBody("fifa", "shop.fifa.test");
        second["document_root"] = "shop";
        r = createSite(second);
    }
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(runShell("stat -c '%F %U' " + shop + "/robots.txt").output, "fifo fifa\n");
    EXPECT_THAT(fileText(shop + "/index.html"), HasSubstr("shop.fifa.test"));
    EXPECT_EQ(client->get("/api/v1/sites/fifa/status").status, 200);
}

// A configuration directory without room: the creation fails and leaves no truncated or empty
// file behind, and the next one succeeds once there is room again.
TEST_F(SiteCreateAttack, FullConfigurationDirectoryLeavesNoBrokenFile) {
    struct Case {
        std::vector<std::string> dirs;
        std::string user;
        std::vector<std::string> files;
    };
    // A new customer's pool goes to its own master's directory, and to the shared pool
    // directory when its own master cannot be made: both are full for the second case.
    const Case cases[] = {
        {{"/etc/nginx/sites-enabled"}, "fion", {"/etc/nginx/sites-enabled/fion-fion.test.conf"}},
        {{"/etc/tamrel/fpm", "/etc/php/8.2/fpm/pool.d"},
         "gus",
         {"/etc/tamrel/fpm/gus/pool.conf", "/etc/php/8.2/fpm/pool.d/gus.conf"}},
    };
    for (const Case& c : cases) {
        for (const std::string& dir : c.dirs) {
            // A tmpfs holding the directory's files with almost no room left.
            shell("mkdir -p " + dir + " && cp -a " + dir +
                  " /tmp/full-copy && size=$(( $(du -sk /tmp/full-copy | cut "
                  "-f1) + 256 )) && mount -t tmpfs -o size=${size}k tmpfs " +
                  dir + " && cp -a /tmp/full-copy/. " + dir +
                  " && rm -rf /tmp/full-copy && (dd "
                  "if=/dev/zero of=" +
                  dir + "/zz-fill bs=4k 2>/dev/null || true)");
        }
        HttpResponse r = createSite(siteBody(c.user, c.user + ".test"));
        EXPECT_EQ(r.status, 500) << c.dirs[0] << ": " << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("No space left on device"));
        for (const std::string& file : c.files) EXPECT_FALSE(exists(file)) << file;
        for (const std::string& dir : c.dirs) {
            EXPECT_EQ(runShell("find " + dir + " -name '*.tamrel-new'").output, "") << dir;
            shell("cp -a " + dir + " /tmp/full-copy && rm -f /tmp/full-copy/zz-fill && umount " +
                  dir + " && cp -a /tmp/full-copy/. " + dir + " && rm -rf /tmp/full-copy");
        }
        EXPECT_NE(runShell("getent passwd " + c.user).status, 0) << c.user;
        ASSERT_EQ(createSite(siteBody(c.user, c.user + ".test")).status, 201) << c.dirs[0];
    }
    EXPECT_EQ(runShell("nginx -t").status, 0);
    EXPECT_EQ(runShell("php-fpm8.2 -t").status, 0);
}

// A failed creation of a new customer stops and removes the customer's own master and slice.
TEST_F(SiteCreateAttack, RollbackStopsTheNewCustomersOwnMaster) {
    injectSystemctlFailure("reload nginx");
    HttpResponse r = createSite(siteBody("rolf", "rolf.test"));
    ::unlink(systemctlFailPath);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(systemctlCalls(), ::testing::Contains("disable --now tamrel-phpfpm@rolf.service"));
    EXPECT_NE(runShell("pgrep -f 'fpm/rol[f]/php-fpm.conf'").status, 0);
    EXPECT_FALSE(exists("/etc/tamrel/fpm/rolf"));
    EXPECT_FALSE(exists("/etc/systemd/system/tamrel-rolf.slice"));
    EXPECT_FALSE(exists("/etc/php/8.2/fpm/pool.d/rolf.conf.pre-migration"));
    EXPECT_NE(runShell("getent passwd rolf").status, 0);
}

}  // namespace
}  // namespace tamrel::test
