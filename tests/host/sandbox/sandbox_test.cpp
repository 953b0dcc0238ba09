// The sandbox every host test runs in: writes stay inside it, and daemons really run behind the
// fake systemctl, which records each call.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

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

}  // namespace
}  // namespace tamrel::test
