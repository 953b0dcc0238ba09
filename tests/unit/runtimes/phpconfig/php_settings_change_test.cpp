// A change of a customer's PHP settings on the shared master, under the recording runner: the
// pool rendered into the branch's directory, the test and reload of the master, and the pool put
// back as it was when the master refuses it.
#include "runtimes/phpconfig/php_settings_change.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "core/tmpl/embedded.hpp"
#include "support/test_root.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;
using ::testing::HasSubstr;

// A branch no test host has installed, so the reload's pass over its shared pool directory
// finds nothing to move.
constexpr const char* version = "5.6";
const Args configTest = {"php-fpm5.6", "-t"};
const Args reload = {"systemctl", "reload", "php5.6-fpm"};

class PHPSettingsChangeTest : public ::testing::Test {
  protected:
    PHPSettingsChange change(std::string sharedPoolDir) const {
        UpdatePHPConfigRequest settings;
        settings.phpVersion = version;
        settings.documentRoot = "/var/www/customers/abc/public_html";
        settings.memoryLimit = "256M";
        settings.uploadMaxFilesize = "64M";
        settings.postMaxSize = "64M";
        return {.user = "abc",
                .settings = settings,
                .sharedPoolDir = std::move(sharedPoolDir),
                .orphans = dir.orphanPools()};
    }
    std::string pool() const { return fs::readFile(dir / "abc.conf").value_or("<none>"); }

    test::TestRoot dir;
    tmpl::Template poolTemplate =
        *tmpl::Template::parse("phpfpm_pool.tmpl", *tmpl::findEmbeddedTemplate("phpfpm_pool.tmpl"));
};

TEST_F(PHPSettingsChangeTest, PoolRenderedThenMasterTestedAndReloaded) {
    exec::RecordingRunner recorder;
    auto applied = applyPHPSettings(change(dir.path()), poolTemplate);
    ASSERT_TRUE(applied) << applied.error().error;
    EXPECT_THAT(pool(), HasSubstr("[abc]\nuser = abc\n"));
    EXPECT_THAT(pool(), HasSubstr("php_admin_value[memory_limit] = 256M\n"));
    EXPECT_EQ(recorder.calls(), (Calls{configTest, reload}));
}

// A pool the master refuses goes back to what it was, or away when it is new.
TEST_F(PHPSettingsChangeTest, RefusedPoolIsPutBack) {
    for (const char* before : {"[abc]\nold pool\n", ""}) {
        SCOPED_TRACE(before);
        std::filesystem::remove(dir / "abc.conf");
        if (*before) dir.write("abc.conf", before);
        exec::RecordingRunner recorder;
        recorder.answer(configTest, exec::RunResult{.exitCode = 78, .out = "ERROR: bad pool\n"});
        auto applied = applyPHPSettings(change(dir.path()), poolTemplate);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().status, 500);
        EXPECT_EQ(applied.error().error,
                  "php-fpm5.6 config test failed: exit status 78: ERROR: bad pool");
        EXPECT_EQ(applied.error().message, "PHP-FPM Reload fehlgeschlagen");
        EXPECT_EQ(pool(), *before ? before : "<none>");
        EXPECT_EQ(recorder.calls(), (Calls{configTest}));
    }
}

TEST_F(PHPSettingsChangeTest, PoolThatCannotBeWrittenReloadsNothing) {
    exec::RecordingRunner recorder;
    auto applied = applyPHPSettings(change(dir / "missing"), poolTemplate);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().status, 500);
    EXPECT_EQ(applied.error().message, "PHP-FPM Configuration konnte nicht geschrieben werden");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::runtimes
