// Changes of nginx files that run at the same time as another change of nginx's: whatever one
// of them wrote, the other's put-back after a refusal leaves it alone.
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

}  // namespace
}  // namespace tamrel::test
