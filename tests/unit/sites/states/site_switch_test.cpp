/*
 * Switches a customer's site off and on by renaming its nginx vhosts to and from a ".disabled"
 * name, with its Apache sites following through a2dissite and a2ensite. The fixture provides
 * temporary vhost and Apache directories and records the commands instead of running them. Each
 * test lays out files, makes the call, and compares the answer, the commands in order and the
 * names left on disk. On success nginx is tested and reloaded before Apache is touched. Failures
 * at the rename, the test and the reload each leave the files in a different state.
 */
#include "sites/states/site_switch.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// No account of this name exists, so the vhosts named for it are its own.
const std::string switchUser = "swunit";
// These are the split arguments the recorder should see for the reload command configured in
// SetUp.
const Args switchNginxReload = {"/usr/sbin/nginx", "-s", "reload"};
const Args switchApacheReload = {"systemctl", "reload", "apache2"};
const Args switchNginxTest = {"nginx", "-t"};

class SiteSwitch : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        // The two spaces are deliberate: splitting must not produce an empty argument, or the
        // recorded call would differ from the expected three-part one.
        cfg.nginxReloadCmd = "/usr/sbin/nginx  -s reload";
        apache = {.enabled = dir / "a-enabled", .available = dir / "a-available"};
        for (const std::string& d : {cfg.nginxConfigDir, apache.enabled, apache.available}) {
            std::filesystem::create_directories(d);
        }
    }
    // Gives the full path for a file name in the vhost directory, for use in the checks. The
    // dir.write calls use the relative "vhosts/" form of the same place.
    std::string vhost(std::string_view name) const {
        return cfg.nginxConfigDir + "/" + std::string(name);
    }

    test::TempDir dir;
    Config cfg;
    ApacheSiteDirs apache;
    exec::RecordingRunner recorder;
};

TEST_F(SiteSwitch, DisableRenamesEveryOwnVhostAndTakesOutItsApacheSites) {
    dir.write("vhosts/swunit-a.test.conf", "server {}\n");
    dir.write("vhosts/swunit-b.test.conf", "server {}\n");
    dir.write("vhosts/other-a.test.conf", "server {}\n");
    // The customer's Apache site differs from the other one both in its file name and in the
    // PHP-FPM socket it names. Only the customer's site may reach a2dissite.
    dir.write("a-enabled/swunit-a.test.conf",
              "SetHandler proxy:unix:/run/php/php8.3-fpm-swunit.sock\n");
    dir.write("a-enabled/other.conf", "SetHandler proxy:unix:/run/php/php8.3-fpm-other.sock\n");

    auto done = disableSite(cfg, switchUser, apache);
    ASSERT_TRUE(done) << done.error().error;
    EXPECT_EQ(*done, "Site disabled");
    // Two vhosts are renamed, yet nginx is tested and reloaded once for both. a2dissite gets the
    // site's name without ".conf", and Apache is reloaded after it.
    EXPECT_EQ(recorder.calls(), (Calls{switchNginxTest,
                                       switchNginxReload,
                                       {"a2dissite", "swunit-a.test"},
                                       switchApacheReload}));
    EXPECT_TRUE(test::exists(vhost("swunit-a.test.conf.disabled")));
    EXPECT_TRUE(test::exists(vhost("swunit-b.test.conf.disabled")));
    EXPECT_FALSE(test::exists(vhost("swunit-a.test.conf")));
    EXPECT_TRUE(test::exists(vhost("other-a.test.conf")));
}

// Having nothing to disable counts as success, so repeating the call does no harm. Another
// customer's Apache site does not cause a reload here.
TEST_F(SiteSwitch, DisableWithNothingOfTheCustomerRunsNothing) {
    dir.write("a-enabled/other.conf", "php8.3-fpm-other.sock\n");
    auto done = disableSite(cfg, switchUser, apache);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, "Site already disabled");
    EXPECT_TRUE(recorder.calls().empty());
}

// A rename on POSIX systems silently replaces an existing target, which would lose the older
// disabled vhost. The call has to stop at that point, before nginx is tested or reloaded, and
// leave the old text in place.
TEST_F(SiteSwitch, DisableStopsAtARenameThatWouldReplaceAFile) {
    dir.write("vhosts/swunit-a.test.conf", "server { new }\n");
    dir.write("vhosts/swunit-a.test.conf.disabled", "server { old }\n");
    auto done = disableSite(cfg, switchUser, apache);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Failed to disable site");
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(test::fileText(vhost("swunit-a.test.conf.disabled")), "server { old }\n");
}

// This mirrors disabling: the vhosts get their names back first, because nginx has to test the
// configuration with them in it. Apache follows once nginx has been reloaded, and the other
// customer's available site is not enabled.
TEST_F(SiteSwitch, EnableRenamesBackTestsReloadsAndBringsApacheSitesBack) {
    dir.write("vhosts/swunit-a.test.conf.disabled", "server {}\n");
    dir.write("a-available/swunit-a.test.conf", "php8.3-fpm-swunit.sock\n");
    dir.write("a-available/other.conf", "php8.3-fpm-other.sock\n");

    auto done = enableSite(cfg, switchUser, apache);
    ASSERT_TRUE(done) << done.error().error;
    EXPECT_EQ(*done, "Site enabled");
    EXPECT_EQ(recorder.calls(), (Calls{switchNginxTest,
                                       switchNginxReload,
                                       {"a2ensite", "swunit-a.test"},
                                       switchApacheReload}));
    EXPECT_TRUE(test::exists(vhost("swunit-a.test.conf")));
    EXPECT_FALSE(test::exists(vhost("swunit-a.test.conf.disabled")));
}

// Two vhosts are used so that the rollback has to cover more than one rename. The recorded calls
// end at the failed test: nginx is not reloaded, and the command's output reaches the error.
TEST_F(SiteSwitch, EnableRefusedByTheTestPutsTheDisabledNamesBack) {
    dir.write("vhosts/swunit-a.test.conf.disabled", "server {}\n");
    dir.write("vhosts/swunit-b.test.conf.disabled", "server {}\n");
    recorder.answer(switchNginxTest, exec::RunResult{.exitCode = 1, .out = "emerg: bad\n"});

    auto done = enableSite(cfg, switchUser, apache);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Nginx config test failed");
    EXPECT_NE(done.error().error.find("emerg: bad"), std::string::npos);
    EXPECT_EQ(recorder.calls(), (Calls{switchNginxTest}));
    EXPECT_TRUE(test::exists(vhost("swunit-a.test.conf.disabled")));
    EXPECT_TRUE(test::exists(vhost("swunit-b.test.conf.disabled")));
}

// Unlike a failed test, a failed reload does not undo the renames, since the configuration itself
// has passed. The available Apache site is there to show that a2ensite is skipped and not merely
// without work.
TEST_F(SiteSwitch, EnableReloadFailureKeepsTheFilesEnabledAndSkipsApache) {
    dir.write("vhosts/swunit-a.test.conf.disabled", "server {}\n");
    dir.write("a-available/swunit-a.test.conf", "php8.3-fpm-swunit.sock\n");
    recorder.answer(switchNginxReload, exec::RunResult{.exitCode = 1});

    auto done = enableSite(cfg, switchUser, apache);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Nginx reload failed");
    EXPECT_EQ(recorder.calls(), (Calls{switchNginxTest, switchNginxReload}));
    EXPECT_TRUE(test::exists(vhost("swunit-a.test.conf")));
}

// Without disabled vhosts the answer depends on the enabled ones; Apache is reloaded whenever
// its directory holds any site, the customer's or not.
TEST_F(SiteSwitch, EnableWithNothingDisabled) {
    dir.write("a-available/other.conf", "php8.3-fpm-other.sock\n");
    auto none = enableSite(cfg, switchUser, apache);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status, 404);
    EXPECT_EQ(none.error().error, "no config found");
    EXPECT_EQ(none.error().message, "No webserver config found for this site");
    // Nothing was renamed, so nginx is neither tested nor reloaded, but the Apache reload still
    // happens although the answer is a 404.
    EXPECT_EQ(recorder.calls(), (Calls{switchApacheReload}));

    // The same call now finds an enabled vhost, which turns the 404 into a success. The recorder
    // still holds the earlier reload, so the calls are not compared again.
    dir.write("vhosts/swunit-a.test.conf", "server {}\n");
    auto already = enableSite(cfg, switchUser, apache);
    ASSERT_TRUE(already);
    EXPECT_EQ(*already, "Site already enabled");
}

}  // namespace
}  // namespace tamrel::sites
