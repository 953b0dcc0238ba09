// The sandbox every host test runs in: writes stay inside it, and daemons really run behind the
// fake systemctl, which records each call.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The file system type mounted at `mountPoint`, from /proc/self/mountinfo.
std::string fsTypeAt(const std::string& mountPoint) {
    std::istringstream info(fs::readFile("/proc/self/mountinfo").value());
    std::string type;
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, field;
        fields >> id >> parent >> dev >> root >> point;
        while (fields >> field && field != "-") {
        }
        if (point == mountPoint) fields >> type;  // the last mount there hides earlier ones
    }
    return type;
}

TEST(Sandbox, HostStaysUntouched) {
    for (const char* dir : {"/etc", "/var", "/home", "/root", "/usr/local", "/run"}) {
        EXPECT_EQ(fsTypeAt(dir), "overlay") << dir;
    }
    EXPECT_EQ(fsTypeAt("/tmp"), "tmpfs");
    ASSERT_TRUE(fs::writeFileAtomic("/etc/tamrel-sandbox-probe", "inside\n", 0600));
    EXPECT_EQ(fs::readFile("/etc/tamrel-sandbox-probe").value(), "inside\n");

    int fd = ::open("/usr/lib/tamrel-sandbox-probe", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EROFS);

    // Only loopback: nothing inside can reach or bind the host's addresses.
    auto links = runShell("ip -o link show");
    EXPECT_THAT(links.output, HasSubstr("lo:"));
    EXPECT_EQ(runShell("ip -o link show | grep -vc ' lo:'").output, "0\n");
}

TEST(Sandbox, NginxAndPhpFpmRunBehindSystemctl) {
    size_t before = systemctlCalls().size();
    ASSERT_TRUE(fs::writeFileAtomic("/var/www/html/probe.html", "static probe\n", 0644));
    ASSERT_TRUE(
        fs::writeFileAtomic("/var/www/html/probe.php", "<?php echo php_sapi_name();", 0644));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/sites-enabled/php-probe", R"(
server {
    listen 127.0.0.1:8080;
    root /var/www/html;
    location ~ \.php$ {
        include snippets/fastcgi-php.conf;
        fastcgi_pass unix:/run/php/php8.2-fpm.sock;
    }
}
)",
                                    0644));

    auto started = runShell("systemctl start php8.2-fpm nginx.service");
    ASSERT_EQ(started.status, 0) << started.output;
    HttpClient web("http://127.0.0.1");
    auto page = web.get("/probe.html");
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.body, "static probe\n");
    HttpClient php("http://127.0.0.1:8080");
    EXPECT_EQ(php.get("/probe.php").body, "fpm-fcgi");
    EXPECT_EQ(runShell("systemctl is-active -q nginx").status, 0);

    EXPECT_EQ(runShell("nginx -t -q && systemctl reload nginx").status, 0);
    EXPECT_EQ(runShell("systemctl stop nginx php8.2-fpm").status, 0);
    EXPECT_EQ(runShell("systemctl is-active nginx").status, 3);
    EXPECT_NE(web.get("/probe.html").status, 200);

    EXPECT_THAT(callsSince(before),
                ElementsAre("start php8.2-fpm nginx.service", "is-active -q nginx", "reload nginx",
                            "stop nginx php8.2-fpm", "is-active nginx"));
}

TEST(Sandbox, ApacheRunsBehindSystemctl) {
    ASSERT_EQ(
        runShell("sed -i 's/^Listen 80$/Listen 127.0.0.1:7080/' /etc/apache2/ports.conf").status,
        0);
    auto started = runShell("systemctl start apache2");
    ASSERT_EQ(started.status, 0) << started.output;
    EXPECT_EQ(HttpClient("http://127.0.0.1:7080").get("/").status, 200);
    EXPECT_EQ(runShell("systemctl reload apache2").status, 0);
    EXPECT_EQ(runShell("systemctl stop apache2").status, 0);
    EXPECT_EQ(runShell("systemctl is-active apache2").status, 3);
}

TEST(Sandbox, InjectedFailuresFailTheCall) {
    injectSystemctlFailure("restart postfix");
    auto failed = runShell("systemctl restart postfix.service");
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.output, HasSubstr("postfix.service failed"));
    // Other verbs on the unit, and units without a daemon here, keep working.
    EXPECT_EQ(runShell("systemctl start postfix && systemctl is-active -q postfix").status, 0);
}

TEST(Sandbox, UnitsExistOnlyWithTheirUnitFiles) {
    auto shown = runShell("systemctl cat nginx.service");
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_THAT(shown.output, HasSubstr("[Service]"));
    auto absent = runShell("systemctl cat tamrel-no-such-unit");
    EXPECT_EQ(absent.status, 1);
    EXPECT_THAT(absent.output, HasSubstr("No files found for tamrel-no-such-unit.service."));
    // An instance exists through its template.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/systemd/system/tamrel-probe@.service",
                                    "[Service]\nExecStart=/bin/true\n", 0644));
    EXPECT_EQ(runShell("systemctl cat tamrel-probe@ann").status, 0);

    // The pattern reaches systemctl as one argument, as a caller without a shell passes it.
    auto listed = runShell("systemctl list-unit-files 'php*-fpm.service' --no-legend --no-pager");
    EXPECT_EQ(listed.status, 0);
    EXPECT_THAT(listed.output, MatchesRegex("php8\\.2-fpm\\.service (en|dis)abled enabled\n"));
    EXPECT_EQ(runShell("systemctl list-unit-files 'tamrel-none*' --no-legend").output, "");
}

// enable links a unit where its [Install] section (an instance's: its template's) wants it, with
// multi-user.target for a unit without a file; is-enabled follows the links, disable removes them.
TEST(Sandbox, EnableLinksWhereTheUnitIsWanted) {
    ASSERT_TRUE(fs::writeFileAtomic("/etc/systemd/system/tamrel-probe@.service",
                                    "[Service]\nExecStart=/bin/true\n[Install]\n"
                                    "WantedBy=timers.target\nWantedBy=sockets.target",
                                    0644));
    struct Case {
        std::string unit;
        std::vector<std::string> links;
    };
    for (const Case& c : std::vector<Case>{
             {"tamrel-probe@ann",
              {"timers.target.wants/tamrel-probe@ann.service",
               "sockets.target.wants/tamrel-probe@ann.service"}},
             {"tamrel-unknown.timer", {"multi-user.target.wants/tamrel-unknown.timer"}}}) {
        EXPECT_EQ(runShell("systemctl is-enabled -q " + c.unit).status, 1) << c.unit;
        EXPECT_EQ(runShell("systemctl enable " + c.unit).status, 0) << c.unit;
        for (const std::string& link : c.links) {
            EXPECT_EQ(runShell("test -L /etc/systemd/system/" + link).status, 0) << link;
        }
        EXPECT_EQ(runShell("systemctl is-enabled " + c.unit).output, "enabled\n") << c.unit;
        EXPECT_EQ(runShell("systemctl disable " + c.unit).status, 0) << c.unit;
        for (const std::string& link : c.links) {
            EXPECT_NE(runShell("test -e /etc/systemd/system/" + link).status, 0) << link;
        }
    }
}

// Daemons that size their worker pools by the CPUs online start at most two workers, as on a
// two-core machine, however many cores the host has.
TEST(Sandbox, AtMostTwoCPUsAreOnline) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_GE(online, 1);
    EXPECT_LE(online, 2);
}

// The scopes systemd-run makes go into a cgroup of this sandbox's own, also where a sandbox killed
// outright left its directory under the name this one's namespace now reuses.
TEST(Sandbox, HasACgroupOfItsOwn) {
    auto cgroup = fs::readFile("/run/sandbox/cgroup");
    ASSERT_TRUE(cgroup) << "no cgroup was made";
    std::string dir = cgroup->substr(0, cgroup->find('\n'));
    EXPECT_THAT(dir, MatchesRegex(".*/tamrel-sandbox-[0-9]+"));
    EXPECT_EQ(runShell("test -d " + dir).status, 0) << dir;
}

TEST(Sandbox, AptGetRecordsAndFailsChosenPackages) {
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/apt-get.fail", "lftp\n", 0644));
    EXPECT_EQ(runShell("apt-get update -qq").status, 0);
    EXPECT_EQ(runShell("apt-get install -y -o Dpkg::Options::=--force-confold tamrel-probe-package")
                  .status,
              0);
    auto failed = runShell("apt-get install -y lftp");
    EXPECT_EQ(failed.status, 100);
    EXPECT_THAT(failed.output, HasSubstr("Unable to locate package lftp"));
    // Nothing was installed.
    EXPECT_NE(runShell("dpkg-query -W -f='${Status}' tamrel-probe-package | grep -q 'ok installed'")
                  .status,
              0);
    std::istringstream log(fs::readFile("/run/sandbox/apt-get.log").value_or(""));
    std::vector<std::string> calls;
    for (std::string line; std::getline(log, line);)
        calls.push_back(line.substr(line.find('\t') + 1));
    EXPECT_THAT(calls,
                ElementsAre("update -qq",
                            "install -y -o Dpkg::Options::=--force-confold tamrel-probe-package",
                            "install -y lftp"));
}

}  // namespace
}  // namespace tamrel::test
