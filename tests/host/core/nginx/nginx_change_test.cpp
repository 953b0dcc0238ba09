// Changes of nginx files that run at the same time as another change of nginx's: whatever one
// of them wrote, the other's put-back after a refusal leaves it alone.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/wait/wait_until.hpp"
#include "sites/states/site_switch.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const Config stockLayout = [] {
    Config cfg;
    cfg.nginxConfigDir = nginx::sitesEnabledDir();
    cfg.nginxReloadCmd = "systemctl reload nginx";
    return cfg;
}();

std::string vhost(int port) {
    return fmt::format("server {{\n    listen 127.0.0.1:{};\n    return 200 \"ok\";\n}}\n", port);
}

// A site enabled or disabled while another change waits to be refused: the refused change
// captured the vhost directory before the site's vhost was renamed, and its put-back must not
// undo the rename.
TEST(NginxChange, ARefusedChangeKeepsASiteSwitchedMeanwhile) {
    shell("systemctl start nginx");
    const std::string enabledPath = "/etc/nginx/sites-enabled/shop-shop.test.conf";
    const std::string disabledPath = enabledPath + ".disabled";
    const sites::ApacheSiteDirs noApache{.enabled = "/nonexistent", .available = "/nonexistent"};
    struct Case {
        const char* name;
        Outcome<std::string> (*switchSite)(const Config&, const std::string&,
                                           const sites::ApacheSiteDirs&);
        std::string before;
        std::string after;
    };
    const Case cases[] = {{"enable", sites::enableSite, disabledPath, enabledPath},
                          {"disable", sites::disableSite, enabledPath, disabledPath}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::writeFileAtomic(c.before, vhost(8091), 0644));
        std::latch changing(1);
        std::latch release(1);
        Result<void> refused;
        std::thread other([&] {
            refused = nginx::applyWebserverChange(stockLayout, "other.example", [&] {
                changing.count_down();
                release.wait();
                return Result<void>(fail("refused on purpose"));
            });
        });
        changing.wait();
        std::atomic<bool> switchDone = false;
        Outcome<std::string> switched;
        std::thread switching([&] {
            switched = c.switchSite(stockLayout, "shop", noApache);
            switchDone = true;
        });
        // The switch either ran through or waits for the other change to end.
        ASSERT_TRUE(
            wait::until(60s, [&] { return switchDone.load() || nginx::changesWaiting() > 0; }));
        release.count_down();
        other.join();
        switching.join();

        EXPECT_FALSE(refused);
        ASSERT_TRUE(switched) << switched.error().error;
        EXPECT_TRUE(stdfs::exists(c.after));
        EXPECT_FALSE(stdfs::exists(c.before));
        stdfs::remove(c.after);
    }
}

// Keeps the calling thread on `cpu`.
void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof set, &set), 0);
}

// A change of a file that a shared change wrote and lined up for the next take-up waits for
// that change's verdict: run in between, it would be undone by the lined-up change's put-back
// when the take-up refuses that one. Here the later change's reload (a copy) leaves a file nginx
// refuses and that no change names, so a take-up after it refuses every change it takes up. The
// two changes run on one CPU, where the waking change tends to run before the lined-up one
// reaches its take-up; whichever runs first, the later change's text is what stays.
TEST(NginxChange, AChangeOfAFileALinedUpSharedChangeWroteWaitsForItsVerdict) {
    shell("systemctl start nginx");
    const std::string file = "/etc/nginx/sites-enabled/lined-up.conf";
    const std::string planted = "/etc/nginx/sites-enabled/zz-planted.conf";
    const std::string brokenSource = "/tmp/tamrel-planted-broken.conf";
    ASSERT_TRUE(fs::writeFileAtomic(brokenSource, "no_such_directive on;\n", 0644));
    const std::string sharedReload = "systemctl reload nginx";
    const int cpu = ::sched_getcpu();
    int betweenWriteAndTakeUp = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        stdfs::remove(file);
        std::latch lineUp(1);
        std::atomic<bool> inGap = false;
        std::expected<nginx::Applied, ServiceRefusal> shared;
        std::expected<nginx::Applied, ServiceRefusal> later;
        std::thread sharing([&] {
            pinTo(cpu);
            shared = nginx::applyChange(
                {.reload = {.by = nginx::Reload::shared, .command = sharedReload}, .files = {file}},
                [&]() -> Result<ChangeMade> {
                    if (auto written = fs::writeFileAtomic(file, vhost(8101), 0644); !written) {
                        return std::unexpected(written.error());
                    }
                    lineUp.count_down();
                    // The later change waits for the lock before this one lines up.
                    if (!wait::until(60s, [] { return nginx::changesWaiting() > 0; })) {
                        return fail("the later change never came");
                    }
                    return ChangeMade::written;
                });
        });
        std::thread changing([&] {
            pinTo(cpu);
            lineUp.wait();
            later = nginx::applyChange(
                {.reload = {.by = nginx::Reload::command,
                            .command = "cp " + brokenSource + " " + planted},
                 .files = {file}},
                [&]() -> Result<ChangeMade> {
                    inGap = nginx::sharedTakeUpsWaiting(sharedReload) > 0;
                    if (auto written = fs::writeFileAtomic(file, vhost(8102), 0644); !written) {
                        return std::unexpected(written.error());
                    }
                    return ChangeMade::written;
                });
        });
        sharing.join();
        changing.join();
        stdfs::remove(planted);
        if (inGap) ++betweenWriteAndTakeUp;

        ASSERT_TRUE(later) << later.error().error.text();
        EXPECT_EQ(test::fileText(file), vhost(8102));
    }
    stdfs::remove(file);
    stdfs::remove(brokenSource);
    EXPECT_EQ(betweenWriteAndTakeUp, 0);
    EXPECT_EQ(runShell("nginx -t").status, 0);
}

}  // namespace
}  // namespace tamrel::test
