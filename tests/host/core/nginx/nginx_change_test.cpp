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

// A site enabled while another change waits to be refused: the refused change captured the
// vhost directory before the site's vhost came back, and its put-back must not take it away.
TEST(NginxChange, ARefusedChangeKeepsASiteEnabledMeanwhile) {
    shell("systemctl start nginx");
    const std::string vhostPath = "/etc/nginx/sites-enabled/shop-shop.test.conf";
    ASSERT_TRUE(fs::writeFileAtomic(vhostPath + ".disabled", vhost(8091), 0644));
    const sites::ApacheSiteDirs noApache{.enabled = "/nonexistent", .available = "/nonexistent"};

    std::latch changing(1);
    std::latch release(1);
    Result<void> refused;
    std::thread other([&] {
        refused = nginx::applyWebserverChange(stockLayout, "other.example", [&]() -> Result<void> {
            changing.count_down();
            release.wait();
            return fail("refused on purpose");
        });
    });
    changing.wait();
    std::atomic<bool> enableDone = false;
    Outcome<std::string> enabled;
    std::thread enabling([&] {
        enabled = sites::enableSite(stockLayout, "shop", noApache);
        enableDone = true;
    });
    // The enabling either ran through or waits for the other change to end.
    ASSERT_TRUE(wait::until(60s, [&] { return enableDone.load() || nginx::changesWaiting() > 0; }));
    release.count_down();
    other.join();
    enabling.join();

    EXPECT_FALSE(refused);
    ASSERT_TRUE(enabled) << enabled.error().error;
    EXPECT_TRUE(stdfs::exists(vhostPath));
    EXPECT_FALSE(stdfs::exists(vhostPath + ".disabled"));
}

}  // namespace
}  // namespace tamrel::test
