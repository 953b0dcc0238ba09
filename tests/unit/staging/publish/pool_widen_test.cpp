#include "staging/publish/pool_widen.hpp"

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/test_root.hpp"

namespace tamrel::staging {
namespace {

// Sites write a customer's shared pool into the configured pool directory (PHPFPM_CONFIG_DIR),
// which need not be the packaged one: the staging copy widens that file, not a packaged path.
TEST(StagingPool, WidensThePoolInTheConfiguredPoolDirectory) {
    tamrel::test::TestRoot dir;
    Config cfg;
    cfg.phpfpmConfigDir = dir.path() + "/{version}/pools";
    const std::string pool = dir.write("8.2/pools/stagingwiden.conf",
                                       "[stagingwiden]\nphp_admin_value[open_basedir] = "
                                       "/var/www/customers/stagingwiden/public_html:/tmp\n");
    exec::RecordingRunner recorder;

    auto widened = widenPoolBaseDir(cfg, "8.2", "stagingwiden", dir.orphanPools());
    ASSERT_TRUE(widened) << widened.error().text();
    EXPECT_EQ(fs::readFile(pool).value_or(""),
              "[stagingwiden]\nphp_admin_value[open_basedir] = "
              "/var/www/customers/stagingwiden:/tmp\n");
    EXPECT_FALSE(recorder.calls().empty()) << "the pool's master is reloaded";
}

// A master that refuses the widened pool gets the pool back as it was and is asked once more, so
// it serves the old pool again.
TEST(StagingPool, ARefusedReloadPutsThePoolBackAndReloadsIt) {
    tamrel::test::TestRoot dir;
    Config cfg;
    cfg.phpfpmConfigDir = dir.path() + "/{version}/pools";
    const std::string before =
        "[stagingwiden]\nphp_admin_value[open_basedir] = "
        "/var/www/customers/stagingwiden/public_html:/tmp\n";
    const std::string pool = dir.write("8.2/pools/stagingwiden.conf", before);
    exec::RecordingRunner recorder;
    recorder.answer({"php-fpm8.2", "-t"}, exec::RunResult{.exitCode = 78, .out = "ERROR\n"});

    auto widened = widenPoolBaseDir(cfg, "8.2", "stagingwiden", dir.orphanPools());
    ASSERT_FALSE(widened);
    EXPECT_NE(widened.error().text().find("php-fpm8.2 config test failed"), std::string::npos)
        << widened.error().text();
    EXPECT_EQ(fs::readFile(pool).value_or(""), before);
    size_t tests = 0;
    for (const auto& call : recorder.calls()) {
        if (call == std::vector<std::string>{"php-fpm8.2", "-t"}) ++tests;
    }
    EXPECT_EQ(tests, 2u) << "the master is tested again once the pool is back";
}

}  // namespace
}  // namespace tamrel::staging
