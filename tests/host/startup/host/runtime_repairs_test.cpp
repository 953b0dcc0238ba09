// Runtime repairs at start: legacy pool limits raised and checked by the real php-fpm8.2,
// application units moved into their customer's slice, Apache set up as loopback backend, and the
// kernel and FFI drop-ins kept. The kernel's own settings are never touched: sysctl is the
// sandbox's recording fake.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/paths/sysctl_paths.hpp"
#include "runtimes/phpfpm/legacy_pool_limits.hpp"
#include "runtimes/phpfpm/php_ffi_hardening.hpp"
#include "runtimes/slices/app_unit_slices.hpp"
#include "startup/host/apache_backend_heal.hpp"
#include "startup/host/sysctl_hardening.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds the text of one pool file for both the input and the expected result, so a comparison
// covers the whole file and not just the three limits. The post_max_size line has two spaces on
// each side of its equals sign: the repair has to recognise the setting despite that and must
// leave the spacing as it was.
std::string pool(const std::string& name, const std::string& upload, const std::string& post,
                 const std::string& memory) {
    return "[" + name + "]\nuser = www-data\ngroup = www-data\nlisten = /run/php/test-" + name +
           ".sock\npm = static\npm.max_children = 1\n"
           "php_admin_value[upload_max_filesize] = " +
           upload + "\nphp_admin_value[post_max_size]  =  " + post +
           "\nphp_admin_value[memory_limit] = " + memory + "\n";
}

// Splits a log at its line feeds and drops each line's prefix up to and including the first tab.
// Text after the last line feed is not returned, so an entry counts only once its line is
// complete.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = fileText(path), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // A line without a tab stays whole: find then gives npos, and npos + 1 wraps round to 0.
        lines.push_back(line.substr(line.find('\t') + 1));
        line.clear();
    }
    return lines;
}

// Five pools differ from one another in one respect each, so every file left alone shows one
// reason for leaving it. Only shop and blog may change, from 64M/64M/128M to 2G/2G/256M.
TEST(LegacyPoolLimits, OnlyTheExactOldTripleIsRaisedAndEachBranchReloadedOnce) {
    const std::string dir = "/etc/php/8.2/fpm/pool.d/";
    // The packaged pool is set aside and the directory emptied, so that php-fpm loads and checks
    // just the pools written here. The last step puts it back.
    shell("cp " + dir + "www.conf /tmp/www.conf.orig && rm -f " + dir + "*.conf");
    // www holds the same old triple as shop and blog but is expected back unchanged, so matching
    // values alone are not enough for a raise.
    const std::string www = pool("www", "64M", "64M", "128M");
    const std::string custom = pool("custom", "64M", "64M", "512M");
    // PHP reads 64m and 64M as the same size, but the comparison is on the exact text, so one
    // lower-case letter marks the file as edited and keeps it.
    const std::string lower = pool("lower", "64m", "64M", "128M");
    put(dir + "www.conf", www);
    put(dir + "shop.conf", pool("shop", "64M", "64M", "128M"), 0640);
    put(dir + "blog.conf", pool("blog", "64M", "64M", "128M"));
    put(dir + "custom.conf", custom);
    put(dir + "lower.conf", lower);
    shell("systemctl start php8.2-fpm");
    // Counted after the start above, so that callsSince returns what the repair asked of systemctl
    // and not the test's own start.
    size_t before = systemctlCalls().size();

    runtimes::bumpLegacyPHPPoolLimits();

    EXPECT_EQ(fileText(dir + "shop.conf"), pool("shop", "2G", "2G", "256M"));
    EXPECT_EQ(modeOf(dir + "shop.conf"), 0640);
    EXPECT_EQ(fileText(dir + "blog.conf"), pool("blog", "2G", "2G", "256M"));
    EXPECT_EQ(fileText(dir + "www.conf"), www);
    EXPECT_EQ(fileText(dir + "custom.conf"), custom);
    EXPECT_EQ(fileText(dir + "lower.conf"), lower);
    EXPECT_EQ(runShell("php-fpm8.2 -t").status, 0);
    // Two files of the 8.2 branch changed, yet one reload is expected: it is asked for per branch,
    // not per pool.
    EXPECT_THAT(callsSince(before), ElementsAre("reload php8.2-fpm"));

    before = systemctlCalls().size();
    // The raised pools no longer hold the old triple, so a second run has nothing to match and
    // must leave /etc/php and the service alone.
    auto state = hostState({"/etc/php"});
    runtimes::bumpLegacyPHPPoolLimits();
    EXPECT_EQ(hostState({"/etc/php"}), state);
    EXPECT_THAT(callsSince(before), IsEmpty());
    shell("systemctl stop php8.2-fpm && rm -f " + dir + "*.conf && mv /tmp/www.conf.orig " + dir +
          "www.conf");
}

// Four units: two without a slice, which are changed, one that names a slice and one without a
// [Service] section, which are not. The customer is the unit name without app- and .service, so
// app-shop.service goes into tamrel-shop.slice.
TEST(AppServiceSlices, UnitsWithoutASliceJoinTheirCustomersSliceWithOneDaemonReload) {
    const std::string unitDir = "/etc/systemd/system/";
    const std::string service = "[Unit]\nDescription=app\n\n[Service]\nExecStart=/bin/true\n";
    put(unitDir + "app-shop.service", service);
    put(unitDir + "app-web-1.service", service, 0600);
    // A Slice= line that is already there wins, even when it names system.slice and not a
    // customer's slice.
    const std::string named = "[Service]\nSlice=system.slice\nExecStart=/bin/true\n";
    put(unitDir + "app-named.service", named);
    const std::string noService = "[Unit]\nDescription=odd\n";
    put(unitDir + "app-odd.service", noService);
    size_t before = systemctlCalls().size();

    runtimes::migrateAppServiceSlices();

    EXPECT_EQ(
        fileText(unitDir + "app-shop.service"),
        "[Unit]\nDescription=app\n\n[Service]\nSlice=tamrel-shop.slice\nExecStart=/bin/true\n");
    // systemd reads "-" as nesting: the slice of web-1 must not be a child of web's.
    EXPECT_EQ(fileText(unitDir + "app-web-1.service"),
              "[Unit]\nDescription=app\n\n[Service]\nSlice=tamrel-web\\x2d1.slice\n"
              "ExecStart=/bin/true\n");
    EXPECT_EQ(modeOf(unitDir + "app-web-1.service"), 0600);
    EXPECT_EQ(fileText(unitDir + "app-named.service"), named);
    EXPECT_EQ(fileText(unitDir + "app-odd.service"), noService);
    // Two units were rewritten, but systemd rereads its unit files once after the last write. No
    // restart is asked for either.
    EXPECT_THAT(callsSince(before), ElementsAre("daemon-reload"));

    before = systemctlCalls().size();
    runtimes::migrateAppServiceSlices();
    EXPECT_THAT(callsSince(before), IsEmpty());
    shell("rm -f " + unitDir + "app-*.service");
}

TEST(SysctlHardening, ADriftedDropInIsRewrittenAndAppliedOnlyThen) {
    // The running kernel's own value, read before and after, shows that the apply step reached
    // only the recording fake.
    const std::string kptrBefore = fileText("/proc/sys/kernel/kptr_restrict");
    std::string drifted(startup::sysctlHardeningText);
    // 23 is the length of "perf_event_paranoid = 3", so just that setting changes. Should the text
    // ever lose the setting, find gives npos and replace throws, which fails the test instead of
    // letting it run on an undrifted file.
    drifted.replace(drifted.find("perf_event_paranoid = 3"), 23, "perf_event_paranoid = 2");
    // The mode drifts along with the text: the repair has to bring back 0644 as well as the
    // content.
    put(sysctl::hardeningConf(), drifted, 0600);
    shell("rm -f /run/sandbox/sysctl.log");

    startup::ensureSysctlHardening();

    EXPECT_EQ(fileText(sysctl::hardeningConf()), startup::sysctlHardeningText);
    EXPECT_EQ(modeOf(sysctl::hardeningConf()), 0644);
    EXPECT_THAT(logLines("/run/sandbox/sysctl.log"), ElementsAre("--system"));

    startup::ensureSysctlHardening();
    // Still the single entry of the first run: with the file already right, sysctl is not called a
    // second time.
    EXPECT_THAT(logLines("/run/sandbox/sysctl.log"), ElementsAre("--system"));
    EXPECT_EQ(fileText("/proc/sys/kernel/kptr_restrict"), kptrBefore);
}

TEST(FFIHardening, OnlyTheBranchWhoseDropInIsMissingIsWrittenAndReloaded) {
    const std::string ini82 = "/etc/php/8.2/fpm/conf.d/99-tamrel-hardening.ini";
    const std::string ini83 = "/etc/php/8.3/fpm/conf.d/99-tamrel-hardening.ini";
    // PHP 8.3 as a second branch: its directories, and a checker that accepts it.
    shell(
        "mkdir -p /etc/php/8.3/fpm/conf.d /etc/php/8.3/fpm/pool.d /tmp/php83bin && "
        "printf '#!/bin/sh\\nexit 0\\n' >/tmp/php83bin/php-fpm8.3 && "
        "chmod 755 /tmp/php83bin/php-fpm8.3");
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", ("/tmp/php83bin:" + path).c_str(), 1);
    // The 8.2 branch already has the exact text, which leaves 8.3 as the only branch with
    // something to write.
    put(ini82, std::string(runtimes::phpFFIDropInText));
    shell("systemctl start php8.2-fpm");
    size_t before = systemctlCalls().size();

    runtimes::ensureFFIDisabled();

    EXPECT_EQ(fileText(ini83), runtimes::phpFFIDropInText);
    auto calls = callsSince(before);
    EXPECT_THAT(calls, Contains("reload php8.3-fpm"));
    EXPECT_THAT(calls, Not(Contains(::testing::HasSubstr("php8.2"))));

    // The real PHP 8.2 FPM shows FFI off once its drop-in is there.
    EXPECT_THAT(runShell("php-fpm8.2 -i").output, ::testing::HasSubstr("ffi.enable => Off"));

    before = systemctlCalls().size();
    auto state = hostState({"/etc/php"});
    runtimes::ensureFFIDisabled();
    EXPECT_EQ(hostState({"/etc/php"}), state);
    EXPECT_THAT(callsSince(before), IsEmpty());

    ::setenv("PATH", path.c_str(), 1);
    shell("systemctl stop php8.2-fpm && rm -rf /etc/php/8.3 " + ini82);
}

// The same ports file meets two role lists: without web among the roles it stays byte for byte,
// with web it gets the loopback listener on 7080.
TEST(ApacheBackend, OnlyWebServersWithAnUnconfiguredApacheGetTheBackend) {
    shell("printf 'Listen 80\\n' >/etc/apache2/ports.conf");
    Config mailDns;
    mailDns.serverRoles = "mail_gateway,dns";
    startup::ensureApacheBackend(mailDns);
    EXPECT_EQ(fileText("/etc/apache2/ports.conf"), "Listen 80\n");

    Config web;
    web.serverRoles = "web";
    startup::ensureApacheBackend(web);
    EXPECT_THAT(fileText("/etc/apache2/ports.conf"), ::testing::HasSubstr("127.0.0.1:7080"));
    EXPECT_EQ(runShell("apachectl configtest").status, 0);
    // Without -f curl exits with 0 on any HTTP answer, an error page included, so this checks that
    // Apache listens and replies on the port, not what it serves.
    EXPECT_EQ(runShell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:7080/").status, 0);

    // Apache is now configured, so the same call must neither touch /etc/apache2 nor ask anything
    // of systemctl.
    size_t before = systemctlCalls().size();
    auto state = hostState({"/etc/apache2"});
    startup::ensureApacheBackend(web);
    EXPECT_EQ(hostState({"/etc/apache2"}), state);
    EXPECT_THAT(callsSince(before), IsEmpty());
    shell("systemctl stop apache2");
}

}  // namespace
}  // namespace tamrel::test
