// Where the site logs live, against real nginx and PHP-FPM: a customer who swaps the logs in its
// home for its own directory of links gets nothing written outside its tree, whatever runs as
// root (nginx -t, a reload, requests, the PHP-FPM master's slow log); a host of the earlier layout
// moves its logs at start without losing a line, and a second start changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/wait/wait_until.hpp"
#include "startup/sites/site_log_migration.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string logTree = "/var/log/tamrel-sites/";

std::string asUser(const std::string& user, const std::string& command) {
    return "runuser -u " + user + " -- sh -c '" + command + "'";
}

// Every file of the host's configuration and of root's own trees, with size and modification
// time, to show that nothing there was created or written. Each tree's own file system only: a
// checkout under /root is a mount of the host's inside the sandbox, where ctest writes meanwhile.
std::set<std::string> hostFiles() {
    std::set<std::string> files;
    std::istringstream lines(
        runShell("find /etc /root /srv -xdev -path /root/.cache -prune -o -printf '%p %s %T@\\n'")
            .output);
    for (std::string line; std::getline(lines, line);) files.insert(line);
    return files;
}

// The lines of one reading that the other lacks.
std::vector<std::string> changedFiles(const std::set<std::string>& before,
                                      const std::set<std::string>& after) {
    std::vector<std::string> changed;
    std::ranges::set_symmetric_difference(before, after, std::back_inserter(changed));
    return changed;
}

class SiteLogs : public SiteSuite {
  protected:
    static Config config() {
        Config cfg;
        cfg.nginxConfigDir = "/etc/nginx/sites-enabled";
        cfg.nginxReloadCmd = "systemctl reload nginx";
        cfg.webRoot = "/var/www/customers";
        return cfg;
    }
};

TEST_F(SiteLogs, ACustomersOwnLogsDirectoryLeadsRootNowhere) {
    mustCreateSite(siteBody("eve", "eve.test"));
    mustCreateSite(siteBody("mal", "mal.test"));
    waitForSite("eve.test");
    const std::string home = "/var/www/customers/eve";
    EXPECT_EQ(runShell("readlink " + home + "/logs").output, logTree + "eve\n");
    EXPECT_EQ(runShell("stat -c '%U:%G %a' " + logTree + "eve").output, "root:eve 750\n");

    // Slow requests get logged by the master, as root.
    HttpResponse php =
        client->put("/api/v1/phpconfig/eve", Json{{"php_version", "8.2"},
                                                  {"document_root", home + "/public_html"},
                                                  {"memory_limit", "128M"},
                                                  {"upload_max_filesize", "16M"},
                                                  {"post_max_size", "16M"},
                                                  {"max_execution_time", 30},
                                                  {"max_input_time", 30},
                                                  {"slowlog_enabled", true},
                                                  {"request_slowlog_timeout", 1}});
    ASSERT_EQ(php.status, 200) << php.body;
    shell("printf '<?php sleep(3); echo \"slept\";' >" + home +
          "/public_html/slow.php && chown eve:eve " + home + "/public_html/slow.php");

    // The file manager, as root, moves no link of the customer's into the log directory, which
    // the home only links to.
    shell(asUser("eve", "ln -s /etc/ld.so.preload-fm " + home + "/public_html/fm.log"));
    HttpResponse moved = client->post(
        "/api/v1/filemanager/rename",
        Json{{"username", "eve"}, {"from", "public_html/fm.log"}, {"to", "logs/fm.log"}});
    EXPECT_FALSE(exists(logTree + "eve/fm.log"));
    EXPECT_NE(moved.status, 200) << moved.body;

    // The customer swaps the logs for its own directory of links to files of the system.
    shell(asUser("eve", "cd " + home +
                            " && rm logs && mkdir logs && for f in eve.test.access.log "
                            "eve.test.error.log php_slow.log php_errors.log; do ln -s "
                            "/etc/ld.so.preload-$f logs/$f; done"));
    const std::set<std::string> before = hostFiles();

    EXPECT_EQ(client->get("/api/v1/nginx/test").status, 200);
    EXPECT_EQ(client->post("/api/v1/nginx/reload", Json::object()).status, 200);
    EXPECT_THAT(page("eve.test", "/slow.php"), HasSubstr("slept"));
    EXPECT_EQ(statusOf("eve.test", "/missing-page"), "404");
    // The master writes the slow log once the request ran over its time.
    wait::until(std::chrono::seconds(120), [&] {
        return runShell("grep -q slow.php " + logTree + "eve/php_slow.log").status == 0;
    });

    EXPECT_EQ(runShell("ls /etc | grep ld.so.preload").output, "");
    EXPECT_THAT(changedFiles(before, hostFiles()), ::testing::IsEmpty());
    EXPECT_THAT(fileText(logTree + "eve/eve.test.access.log"), HasSubstr("GET /missing-page"));
    EXPECT_THAT(fileText(logTree + "eve/php_slow.log"), HasSubstr("slow.php"));

    // The customer reads its logs; another customer does not.
    EXPECT_EQ(runShell(asUser("eve", "cat " + logTree + "eve/eve.test.access.log")).status, 0);
    EXPECT_EQ(runShell(asUser("eve", "cat " + logTree + "eve/php_slow.log")).status, 0);
    EXPECT_NE(runShell(asUser("mal", "cat " + logTree + "eve/eve.test.access.log")).status, 0);
    EXPECT_NE(runShell(asUser("mal", "ls " + logTree)).status, 0);
}

TEST_F(SiteLogs, EarlierLayoutMovesAtStartWithoutLosingALine) {
    mustCreateSite(siteBody("olga", "olga.test"));
    waitForSite("olga.test");
    // The earlier layout: the configuration writes into the home's logs directory.
    const std::string old = "/var/www/customers/olga/logs";
    shell("rm " + old + " && install -d -o root -g olga -m 750 " + old + " && mv " + logTree +
          "olga/* " + old + "/ && rm -r " + logTree +
          "olga && sed -i 's#/var/log/tamrel-sites/olga/#" + old +
          "/#g' /etc/nginx/sites-enabled/olga-olga.test.conf /etc/tamrel/fpm/olga/pool.conf " +
          "&& systemctl reload nginx && systemctl reload tamrel-phpfpm@olga");
    shell("echo 'earlier line' >>" + old + "/olga.test.access.log");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(statusOf("olga.test", "/before-" + std::to_string(i)), "404");
    // A link the customer planted while the directory was still its own.
    shell("ln -s /etc/shadow " + old + "/olga.test.error.log.1");

    // The log tree on a file system of its own: the logs are copied, not renamed, and what the
    // old files receive until the servers reload is appended.
    shell("mount -t tmpfs -o mode=0711 tmpfs /var/log/tamrel-sites");
    startup::migrateSiteLogs(config());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(statusOf("olga.test", "/after-" + std::to_string(i)), "404");

    const std::string log = fileText(logTree + "olga/olga.test.access.log");
    EXPECT_THAT(log, HasSubstr("earlier line"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_THAT(log, HasSubstr("GET /before-" + std::to_string(i))) << i;
        EXPECT_THAT(log, HasSubstr("GET /after-" + std::to_string(i))) << i;
    }
    EXPECT_EQ(runShell("readlink /var/www/customers/olga/logs").output, logTree + "olga\n");
    EXPECT_THAT(fileText("/etc/nginx/sites-enabled/olga-olga.test.conf"),
                Not(HasSubstr("/var/www/customers/olga/logs")));
    EXPECT_THAT(fileText("/etc/tamrel/fpm/olga/pool.conf"),
                HasSubstr("php_admin_value[error_log] = " + logTree + "olga/php_errors.log"));
    EXPECT_FALSE(exists(logTree + "olga/olga.test.error.log.1"));
    EXPECT_EQ(runShell("stat -c '%U' " + logTree + "olga/php_errors.log").output, "olga\n");

    // A second start finds nothing to do.
    const std::string tree =
        runShell(
            "find " + logTree +
            " /etc/nginx /etc/tamrel /var/www/customers/olga -printf '%p %s %T@ %m %u\\n' | sort")
            .output;
    const size_t calls = systemctlCalls().size();
    startup::migrateSiteLogs(config());
    EXPECT_EQ(
        runShell(
            "find " + logTree +
            " /etc/nginx /etc/tamrel /var/www/customers/olga -printf '%p %s %T@ %m %u\\n' | sort")
            .output,
        tree);
    EXPECT_EQ(systemctlCalls().size(), calls);
}

// Shared pools kept where the configuration puts them, away from the packaged pool directory,
// move too: the master's slow log would otherwise still go through the customer's home.
TEST_F(SiteLogs, SharedPoolInTheConfiguredDirectoryMovesAtStart) {
    const std::string pool = "/etc/tamrel-pools/8.2/pia.conf";
    const std::string old = "/var/www/customers/pia/logs/";
    shell("install -d /etc/tamrel-pools/8.2 && printf '[pia]\\nslowlog = " + old +
          "php_slow.log\\nphp_admin_value[error_log] = " + old + "php_errors.log\\n' >" + pool);
    Config cfg = config();
    cfg.phpfpmConfigDir = "/etc/tamrel-pools/{version}";

    const size_t calls = systemctlCalls().size();
    startup::migrateSiteLogs(cfg);
    EXPECT_EQ(fileText(pool), "[pia]\nslowlog = " + logTree +
                                  "pia/php_slow.log\nphp_admin_value[error_log] = " + logTree +
                                  "pia/php_errors.log\n");
    EXPECT_THAT(callsSince(calls), ::testing::Contains("reload php8.2-fpm"));
    shell("rm -r /etc/tamrel-pools");
}

}  // namespace
}  // namespace tamrel::test
