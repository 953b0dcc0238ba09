/*
 * Runs a site reconfiguration against temporary directories and a recorder that stands in for the
 * system's programs. One fixture holds a lock first and checks that the call is refused with
 * nothing run and no document root made. The other prepares two PHP branches, asks for a third,
 * and then compares the files written and the exact sequence of commands. Both keep the
 * configuration, handler state and request as members, with the state pointing at the
 * configuration. A last test fixes the JSON of the answer.
 */
#include "sites/reconfigure/reconfigure_site.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_root.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The refusals that come before the site is touched: nothing runs and no file is written.
class ReconfigureRefusals : public testing::Test {
  protected:
    // The state is filled by hand with just the configuration pointer, and none of the directories
    // are created. A refusal must therefore come before any step that needs more than this.
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.webRoot = dir / "www";
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        state.cfg = &cfg;
        request.Domain = "reconf-unit.test";
        request.DocumentRoot = dir / "www/rcunit/public_html";
        request.PHPVersion = "8.3";
    }

    // The document root serves as the trace of a touched site: setup does not create it, so
    // finding it would mean that work had begun. A failed ASSERT leaves this helper only, and the
    // calling test goes on.
    void expectRefused(const Outcome<ReconfiguredSite>& done, const std::string& error,
                       const std::string& message) const {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().status, 409);
        EXPECT_EQ(done.error().error, error);
        EXPECT_EQ(done.error().message, message);
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_FALSE(std::filesystem::exists(request.DocumentRoot));
    }

    test::TempDir dir;
    Config cfg;
    // Declared after cfg because it points to it: members are destroyed in reverse order, so the
    // configuration outlives the state.
    SiteHandlerState state;
    ReconfigureSiteRequest request;
    exec::RecordingRunner recorder;
};

TEST_F(ReconfigureRefusals, WhileAnotherChangeHoldsTheCustomerOrTheDomain) {
    {
        // The inner block limits how long the customer lock is held. The second half uses the same
        // customer and expects the domain's message, so this lock has to be free again by then.
        auto held = customerLocks().tryLock({"rcunit"});
        ASSERT_TRUE(held);
        expectRefused(reconfigureSite(state, "rcunit", request),
                      "another request is changing customer rcunit",
                      "Site change already in progress");
    }
    auto held = domainLocks().tryLock({"reconf-unit.test"});
    ASSERT_TRUE(held);
    // The lock is held under the lower-case name while the request spells it in mixed case. The
    // refusal shows that the key is normalised first, and its text still repeats the domain as it
    // was sent.
    request.Domain = "Reconf-Unit.Test";
    expectRefused(reconfigureSite(state, "rcunit", request),
                  "another request is changing domain Reconf-Unit.Test",
                  "Site change already in progress");
}

// A whole reconfiguration into temporary directories: the installed branch in place of one that
// is not, the document root, the pool, the include files, the WAF exclusions, the AppArmor
// profile of the new branch and the vhost, with the programs they run.
class ReconfigureMainPath : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.webRoot = dir / "www";
        // The branch takes the place of {version}, so 8.3 leads to php/8.3/fpm/pool.d. Which of
        // these directories exist decides which branches count as installed.
        cfg.phpfpmConfigDir = dir / "php/{version}/fpm/pool.d";
        cfg.nginxReloadCmd = "systemctl reload nginx";
        // No pool directory is made for 8.1, the branch the request asks for. The customer's home
        // exists but public_html does not, so the run has to create it.
        for (const char* made :
             {"vhosts", "www/rcmain", "php/8.2/fpm/pool.d", "php/8.3/fpm/pool.d"}) {
            std::filesystem::create_directories(dir / made);
        }
        auto made = newSiteHandler(cfg);
        ASSERT_TRUE(made);
        state = std::move(*made);
        // The state must refer to the fixture's own configuration, which lives as long as the test
        // does.
        state.cfg = &cfg;
        paths = dir.reconfigure();
        request.Domain = "rcmain-unit.test";
        request.DocumentRoot = dir / "www/rcmain/public_html";
        request.PHPVersion = "8.1";
        request.OldPHPVersion = "8.2";
        request.PHPWorkers = 7;
        request.Access.WafEnabled = true;
    }

    test::TestRoot dir;
    Config cfg;
    SiteHandlerState state;
    ReconfigurePaths paths;
    ReconfigureSiteRequest request;
    exec::RecordingRunner recorder;
};

TEST_F(ReconfigureMainPath, WritesEverythingTheSiteNeedsUnderTheGivenDirectories) {
    // A custom include that already exists must keep its content. The run does create the
    // errordocs.d file, which is missing, with a placeholder line; the checks below compare both.
    dir.write("nginx/custom.d/rcmain.conf", "gzip on;\n");
    auto done = reconfigureSite(state, "rcmain", request, paths);
    ASSERT_TRUE(done) << done.error().error;
    EXPECT_EQ(done->DocumentRoot, request.DocumentRoot);
    // With 8.1 absent and pools for 8.2 and 8.3 present, the highest installed branch is taken,
    // not the old one. The answer reports the branch in use, and the first warning tells the user
    // about the change.
    EXPECT_EQ(done->PHPVersion, "8.3");
    EXPECT_EQ(done->AppType, "php");
    ASSERT_FALSE(done->Warnings.empty());
    EXPECT_EQ(done->Warnings.front(), "PHP 8.1 ist nicht installiert – 8.3 wird verwendet.");

    EXPECT_TRUE(std::filesystem::is_directory(request.DocumentRoot));
    const std::string pool = test::fileText(dir / "php/8.3/fpm/pool.d/rcmain.conf");
    // The socket name joins the resolved branch and the customer, so a pool written for the
    // requested 8.1 would fail here. The 7 in the next check is the request's PHPWorkers.
    EXPECT_NE(pool.find("listen = /run/php/php8.3-fpm-rcmain.sock"), std::string::npos) << pool;
    EXPECT_NE(pool.find("pm.max_children = 7"), std::string::npos) << pool;
    for (const char* include :
         {"htpasswd.d", "errordocs.d", "wordpress.d", "prestashop.d", "custom.d"}) {
        EXPECT_EQ(test::modeOf(dir / (std::string("nginx/") + include)), 0755u) << include;
    }
    EXPECT_EQ(test::fileText(dir / "nginx/errordocs.d/rcmain.conf"), "# managed by panel\n");
    EXPECT_EQ(test::modeOf(dir / "nginx/errordocs.d/rcmain.conf"), 0644u);
    EXPECT_EQ(test::fileText(dir / "nginx/custom.d/rcmain.conf"), "gzip on;\n");
    EXPECT_NE(test::fileText(paths.wafExclusions + "/rcmain_exclusions.conf"), "");
    const std::string profile = paths.appArmorProfiles + "/tamrel-rcmain";
    EXPECT_NE(test::fileText(profile).find("profile tamrel-rcmain"), std::string::npos);
    const std::string vhost = test::fileText(siteVhostPath(cfg, "rcmain", request.Domain));
    EXPECT_NE(vhost.find("server_name rcmain-unit.test"), std::string::npos) << vhost;
    EXPECT_NE(vhost.find("access_log " + paths.siteLogs + "/rcmain/"), std::string::npos) << vhost;

    // The branch left behind loses the customer's own master; the new branch's pool is tested
    // and its master reloaded before the vhosts' transaction; the profile is loaded last.
    Calls calls = recorder.calls();
    // These two calls print nginx's version and build options and change nothing. They are taken
    // out so that the comparison does not depend on when or how often they are made.
    std::erase(calls, Args{"nginx", "-v"});
    std::erase(calls, Args{"nginx", "-V"});
    // The whole list is compared, so a missing, additional or swapped command fails the test. Each
    // configuration test has to come before the reload it protects: php-fpm8.3 -t before
    // php8.3-fpm, and nginx -t before nginx.
    EXPECT_EQ(calls, (Calls{{"systemctl", "disable", "--now", "tamrel-phpfpm@rcmain.service"},
                            {"php-fpm8.3", "-t"},
                            {"systemctl", "reload", "php8.3-fpm"},
                            {"systemctl", "is-active", "apache2"},
                            {"nginx", "-t"},
                            {"systemctl", "reload", "nginx"},
                            {"apparmor_parser", "-r", profile}}));
}

// "warnings" is there only when there are any.
TEST(ReconfiguredSite, AnswerKeys) {
    ReconfiguredSite site{.DocumentRoot = "/var/www/customers/ann/public_html",
                          .PHPVersion = "8.3",
                          .AppType = "php"};
    // The comparison is on the dumped text, so it fixes the order of the keys as well as their
    // names. With no warnings the key is absent, not an empty array.
    EXPECT_EQ(dumpJson(toJson(site)),
              R"({"document_root":"/var/www/customers/ann/public_html","php_version":"8.3",)"
              R"("app_type":"php"})");
    site.Warnings = {"PHP-FPM: reload failed", "Apache reload: exit 1"};
    EXPECT_EQ(dumpJson(toJson(site)),
              R"({"document_root":"/var/www/customers/ann/public_html","php_version":"8.3",)"
              R"("app_type":"php","warnings":["PHP-FPM: reload failed","Apache reload: exit 1"]})");
}

}  // namespace
}  // namespace tamrel::sites
