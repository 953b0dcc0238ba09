/*
 * Checks that removing a customer's site vhost takes away the active file and its `.disabled` copy
 * as one change, and puts both back when nginx refuses the result. The fixture supplies a
 * directory for the vhosts, the transaction's paths and a recorder whose answer to `nginx -t`
 * decides the outcome. Ownership is checked before any of this, so a refused owner leaves the
 * command log empty.
 */
#include "sites/vhosts/site_vhost_removal.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::sites {
namespace {

using RemovalCalls = std::vector<std::vector<std::string>>;

// The transaction asks whether Apache runs beside nginx before it tests and reloads.
const RemovalCalls removalTestAndReload = {
    {"systemctl", "is-active", "apache2"}, {"nginx", "-t"}, {"systemctl", "reload", "nginx"}};

class SiteVhostRemoval : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        webserver = dir.nginxTransaction();
    }

    test::TestRoot dir;
    Config cfg;
    NginxTransactionPaths webserver;
    exec::RecordingRunner recorder;
};

TEST_F(SiteVhostRemoval, RemovesTheVhostAndItsDisabledCopyOnly) {
    // The file name is the user name, a dash and the domain: rvunit and a.test give
    // rvunit-a.test.conf. The b.test file belongs to the same user and must survive.
    dir.write("vhosts/rvunit-a.test.conf", "server {}\n");
    dir.write("vhosts/rvunit-a.test.conf.disabled", "server {}\n");
    dir.write("vhosts/rvunit-b.test.conf", "server {}\n");
    ASSERT_TRUE(removeSiteVhost(cfg, "rvunit", "a.test", webserver));
    // Compared without filtering, unlike a rendered vhost, because a removal makes no feature
    // probe.
    EXPECT_EQ(recorder.calls(), removalTestAndReload);
    EXPECT_FALSE(test::exists(dir / "vhosts/rvunit-a.test.conf"));
    EXPECT_FALSE(test::exists(dir / "vhosts/rvunit-a.test.conf.disabled"));
    EXPECT_TRUE(test::exists(dir / "vhosts/rvunit-b.test.conf"));

    // A vhost already gone is no error; nginx is still tested and reloaded.
    ASSERT_TRUE(removeSiteVhost(cfg, "rvunit", "a.test", webserver));
}

TEST_F(SiteVhostRemoval, ARefusedChangePutsTheVhostAndItsDisabledCopyBack) {
    dir.write("vhosts/rvunit-a.test.conf", "server {}\n");
    // The two texts differ, so a rollback that swapped the files or wrote one text to both would
    // be noticed.
    dir.write("vhosts/rvunit-a.test.conf.disabled", "server { listen 81; }\n");
    recorder.answer({"nginx", "-t"}, exec::RunResult{.exitCode = 1, .out = "emerg\n"});
    auto done = removeSiteVhost(cfg, "rvunit", "a.test", webserver);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Vhost-Entfernung abgebrochen — nginx zurückgerollt");
    EXPECT_TRUE(done.error().error.starts_with("nginx remove-vhost rvunit a.test: "))
        << done.error().error;
    EXPECT_EQ(test::fileText(dir / "vhosts/rvunit-a.test.conf"), "server {}\n");
    EXPECT_EQ(test::fileText(dir / "vhosts/rvunit-a.test.conf.disabled"),
              "server { listen 81; }\n");
}

TEST_F(SiteVhostRemoval, AnotherCustomersVhostIsRefusedBeforeAnythingRuns) {
    // The name fits user rvunit and domain shop.test, but the first line gives the owner as
    // rvunit-x, and that line decides. The files in the tests above have no such line and are
    // accepted. Only the disabled copy exists, so it too must be read for its owner.
    dir.write("vhosts/rvunit-shop.test.conf.disabled",
              "# Managed by tamrel Sitedesk — site shop.test of rvunit-x; rewritten\n");
    auto done = removeSiteVhost(cfg, "rvunit", "shop.test", webserver);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 409);
    EXPECT_EQ(done.error().message, "Vhost belongs to another customer");
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(test::exists(dir / "vhosts/rvunit-shop.test.conf.disabled"));
}

}  // namespace
}  // namespace tamrel::sites
