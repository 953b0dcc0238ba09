/*
 * Runs deleteSite on a scratch tree holding a customer's leftovers and checks which files go,
 * which commands run in which order, and how failures are reported. The fixture points the config
 * and the teardown paths into that tree, and the recording runner notes each command and plays
 * back the answers a test has set. What a test writes before the call decides which commands come
 * on top of those in alwaysRun.
 */
#include "sites/lifecycle/site_teardown.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// An account that does not exist, as for a customer whose account went first: every leftover is
// still removed, and no step touches a real account.
const std::string user = "tdunit";
const Args nginxTest = {"nginx", "-t"};
// Has to match nginxReloadCmd in SetUp, split at its spaces into three arguments.
const Args nginxReload = {"/usr/sbin/nginx", "-s", "reload"};

class SiteTeardown : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        cfg.webRoot = dir / "www";
        cfg.nginxReloadCmd = "/usr/sbin/nginx -s reload";
        paths = dir.siteTeardown();
        for (const std::string& d : {cfg.nginxConfigDir, cfg.webRoot}) {
            std::filesystem::create_directories(d);
        }
    }

    test::TestRoot dir;
    Config cfg;
    SiteTeardownPaths paths;
    exec::RecordingRunner recorder;
};

// The commands of the own PHP-FPM master and the account, which run for every customer.
Calls alwaysRun() {
    // The order matters to the first test, which picks these by index: the pool's commands fall
    // between the first and the second. Processes are killed before userdel so that none still
    // runs as the user being deleted.
    return {{"systemctl", "disable", "--now", "tamrel-phpfpm@tdunit.service"},
            {"pkill", "-9", "-u", user},
            {"userdel", "-rf", user}};
}

TEST_F(SiteTeardown, RemovesTheSiteWithItsPoolApacheSiteCertificatesAndProfile) {
    dir.write("vhosts/tdunit-a.test.conf", "server {\n    server_name a.test www.a.test;\n}\n");
    // A disabled vhost is removed too, but its b.test is also served by the other customer's vhost
    // written next.
    dir.write("vhosts/tdunit-b.test.conf.disabled", "server {\n    server_name b.test;\n}\n");
    dir.write("vhosts/other-b.test.conf", "server {\n    server_name b.test;\n}\n");
    dir.write("php/8.3/pool.d/tdunit.conf", "[tdunit]\n");
    dir.write("apache2/sites-enabled/tdunit-a.test.conf",
              "proxy:unix:/run/php/php8.3-fpm-tdunit.sock\n");
    dir.write("apache2/sites-available/tdunit-a.test.conf",
              "proxy:unix:/run/php/php8.3-fpm-tdunit.sock\n");
    dir.write("apache2/sites-enabled/other.conf", "proxy:unix:/run/php/php8.3-fpm-other.sock\n");
    for (const char* name : {"tdunit", "a.test", "www.a.test", "b.test"}) {
        dir.write(std::string("certs/") + name + "/fullchain.pem", "pem\n");
    }
    dir.write("apparmor.d/tamrel-tdunit", "profile tamrel-tdunit {}\n");
    // Only the presence of these files is checked, so their content is a placeholder.
    const char* leftovers[] = {"sitelogs/tdunit/a.test.access.log", "tmp/tdunit/sess_1",
                               "nginx/errordocs.d/tdunit.conf", "nginx/htpasswd.d/tdunit/a.conf",
                               "nginx/modsec.d/tdunit_exclusions.conf"};
    for (const char* leftover : leftovers) dir.write(leftover, "x\n");

    auto done = deleteSite(cfg, user, paths);
    ASSERT_TRUE(done) << done.error().error;

    const Calls account = alwaysRun();
    // Each reload follows a config test of the same program. The pool goes before the account
    // because PHP-FPM refuses a pool whose user does not exist. The 8.3 in its commands matches
    // the directory the pool file was in.
    Calls expected = {nginxTest,
                      nginxReload,
                      account[0],
                      Args{"php-fpm8.3", "-t"},
                      Args{"systemctl", "reload", "php8.3-fpm"},
                      account[1],
                      account[2]};
    // The site is named here without its .conf ending.
    expected.push_back(Args{"a2dissite", "tdunit-a.test"});
    expected.push_back(Args{"systemctl", "reload", "apache2"});
    // apparmor_parser reads the profile file to learn what to unload, so this has to run before
    // the file is deleted.
    expected.push_back({"apparmor_parser", "--remove", dir / "apparmor.d/tamrel-tdunit"});
    EXPECT_EQ(recorder.calls(), expected);

    // The sites-enabled file is not in this list: taking it out is the work of a2dissite, which is
    // only recorded here.
    for (const char* gone :
         {"vhosts/tdunit-a.test.conf", "vhosts/tdunit-b.test.conf.disabled",
          "php/8.3/pool.d/tdunit.conf", "apache2/sites-available/tdunit-a.test.conf",
          "certs/tdunit", "certs/a.test", "certs/www.a.test", "apparmor.d/tamrel-tdunit"}) {
        EXPECT_FALSE(test::exists(dir / gone)) << gone;
    }
    // The site's logs, temporary files, include files and folders and WAF exclusions.
    for (const char* gone : leftovers) EXPECT_FALSE(test::exists(dir / gone)) << gone;
    // These are the folders themselves; deleting just the files in them would pass the loop above
    // and fail here.
    for (const char* gone : {"sitelogs/tdunit", "tmp/tdunit", "nginx/htpasswd.d/tdunit"}) {
        EXPECT_FALSE(test::exists(dir / gone)) << gone;
    }
    // Another customer's vhost still serves b.test: its certificate stays, as do its files.
    for (const char* kept :
         {"vhosts/other-b.test.conf", "certs/b.test", "apache2/sites-enabled/other.conf"}) {
        EXPECT_TRUE(test::exists(dir / kept)) << kept;
    }
}

TEST_F(SiteTeardown, ACustomerWithNothingLeftRunsOnlyTheAccountSteps) {
    // With no vhost, pool, Apache site or profile to remove, nothing is tested or reloaded, and
    // finding nothing still counts as success.
    ASSERT_TRUE(deleteSite(cfg, user, paths));
    EXPECT_EQ(recorder.calls(), alwaysRun());
}

// Every step runs whatever failed before; the failures that count are joined for the answer.
TEST_F(SiteTeardown, FailuresAreCollectedAndTheOtherStepsStillRun) {
    dir.write("vhosts/tdunit-a.test.conf", "server {\n    server_name a.test;\n}\n");
    dir.write("apache2/sites-enabled/tdunit-a.test.conf", "php8.3-fpm-tdunit.sock\n");
    // Only the reload is made to fail, not the config test before it, so the error has to start
    // with "nginx reload: ".
    recorder.answer(nginxReload, exec::RunResult{.exitCode = 1, .err = "reload refused"});
    recorder.answer({"systemctl", "reload", "apache2"}, exec::RunResult{.exitCode = 1});

    auto done = deleteSite(cfg, user, paths);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Site deletion completed with errors");
    const std::string& why = done.error().error;
    EXPECT_TRUE(why.starts_with("nginx reload: ")) << why;
    // The failures stand in the order of their steps, joined by "; ". The Apache answer has no
    // error text, so the check ends at its label.
    EXPECT_NE(why.find("reload refused; apache reload: "), std::string::npos) << why;
    // The vhost stays deleted although nginx refused the reload; nothing is put back.
    EXPECT_FALSE(test::exists(dir / "vhosts/tdunit-a.test.conf"));
    // The last recorded command belongs to a step after the nginx failure, which shows that the
    // teardown went on to the end.
    EXPECT_EQ(recorder.calls().back(), (Args{"systemctl", "reload", "apache2"}));
}

}  // namespace
}  // namespace tamrel::sites
