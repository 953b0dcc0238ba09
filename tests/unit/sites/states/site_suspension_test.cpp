#include "sites/states/site_suspension.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "sites/states/suspended_vhost.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The transaction asks whether Apache runs beside nginx before it tests and reloads.
const Args nginxTestRun = {"nginx", "-t"};
const Calls nginxTestAndReload = {
    {"systemctl", "is-active", "apache2"}, nginxTestRun, {"systemctl", "reload", "nginx"}};

const std::string suspendedUser = "suspunit";
const std::string domain = "susp-unit.test";
const std::string siteVhost = "# site vhost\nserver { server_name susp-unit.test; }\n";
const std::string suspendedVhost = "# suspended\nserver { return 503; }\n";

class SiteSuspension : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        vhost = cfg.nginxConfigDir + "/suspunit-susp-unit.test.conf";
        backup = suspendedBackupPath(vhost);
        paths = dir.suspension();
    }

    test::TestRoot dir;
    Config cfg;
    SuspensionPaths paths;
    std::string vhost;
    std::string backup;
    exec::RecordingRunner recorder;
};

TEST_F(SiteSuspension, SuspendSavesTheSiteVhostAndAStackedSuspendKeepsIt) {
    dir.write("vhosts/suspunit-susp-unit.test.conf", siteVhost);

    ASSERT_TRUE(suspendSite(cfg, suspendedUser, domain, suspendedVhost, paths));
    EXPECT_EQ(recorder.calls(), nginxTestAndReload);
    EXPECT_EQ(test::fileText(vhost), suspendedVhost);
    EXPECT_EQ(test::fileText(backup), siteVhost);
    const std::string page = test::fileText(paths.blockedPageDir + "/index.html");
    EXPECT_NE(page.find("<h1>Website gesperrt</h1>"), std::string::npos);
    EXPECT_EQ(test::modeOf(paths.blockedPageDir + "/index.html"), 0644u);

    // A second Suspend finds the suspended vhost in place: the saved site vhost is not replaced.
    ASSERT_TRUE(suspendSite(cfg, suspendedUser, domain, suspendedVhost, paths));
    EXPECT_EQ(test::fileText(backup), siteVhost);

    ASSERT_TRUE(restoreSite(cfg, suspendedUser, domain, paths));
    EXPECT_EQ(test::fileText(vhost), siteVhost);
    EXPECT_FALSE(test::exists(backup));
}

TEST_F(SiteSuspension, SuspendOfAMissingVhostWritesNoBackupAndRestoreChangesNothing) {
    ASSERT_TRUE(suspendSite(cfg, suspendedUser, domain, suspendedVhost, paths));
    EXPECT_EQ(test::fileText(vhost), suspendedVhost);
    EXPECT_EQ(test::modeOf(vhost), 0644u);
    EXPECT_FALSE(test::exists(backup));

    auto restored = restoreSite(cfg, suspendedUser, domain, paths);
    ASSERT_TRUE(restored);
    EXPECT_EQ(test::fileText(vhost), suspendedVhost);
    // Restore still tests and reloads nginx.
    Calls twice = nginxTestAndReload;
    twice.insert(twice.end(), nginxTestAndReload.begin(), nginxTestAndReload.end());
    EXPECT_EQ(recorder.calls(), twice);
}

TEST_F(SiteSuspension, ARefusedSuspendPutsTheVhostBackAndLeavesNoBackup) {
    dir.write("vhosts/suspunit-susp-unit.test.conf", siteVhost);
    recorder.answer(nginxTestRun, exec::RunResult{.exitCode = 1, .out = "emerg: unknown\n"});

    auto done = suspendSite(cfg, suspendedUser, domain, suspendedVhost, paths);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Suspend abgebrochen — nginx zurückgerollt");
    EXPECT_NE(done.error().error.find("nginx suspend suspunit susp-unit.test: validation failed"),
              std::string::npos);
    EXPECT_EQ(test::fileText(vhost), siteVhost);
    EXPECT_FALSE(test::exists(backup));
}

TEST_F(SiteSuspension, AVhostOfAnotherCustomerIsRefusedBeforeAnythingRuns) {
    dir.write("vhosts/suspunit-susp-unit.test.conf",
              "# Managed by tamrel Sitedesk — site unit.test of suspunit-susp; do not edit\n");
    for (const auto& done : {suspendSite(cfg, suspendedUser, domain, suspendedVhost, paths),
                             restoreSite(cfg, suspendedUser, domain, paths)}) {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().status, 409);
        EXPECT_EQ(done.error().message, "Vhost belongs to another customer");
    }
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_FALSE(test::exists(paths.blockedPageDir));
}

}  // namespace
}  // namespace tamrel::sites
