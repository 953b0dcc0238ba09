#include "sites/lifecycle/site_creation.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

// The refusals that come before the site is touched: nothing runs and nothing is made, so a
// request that finds another at work cannot undo what that one made.
class SiteCreationRefusals : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.webRoot = dir / "www";
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        state.cfg = &cfg;
        request.Username = "ann";
        request.Domain = "create-unit.test";
        request.DocumentRoot = dir / "www/ann/public_html";
        request.PHPVersion = "8.3";
        request.AppType = "static";
    }

    void expectRefused(const Outcome<CreatedSite>& created, const std::string& error,
                       const std::string& message) const {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().status, 409);
        EXPECT_EQ(created.error().error, error);
        EXPECT_EQ(created.error().message, message);
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "www/ann"));
    }

    test::TempDir dir;
    Config cfg;
    SiteHandlerState state;
    SiteCreationPaths paths{.includes = {.htpasswd = dir / "htpasswd.d",
                                         .errorDocs = dir / "errordocs.d",
                                         .wordpress = dir / "wordpress.d",
                                         .prestashop = dir / "prestashop.d",
                                         .customDirectives = dir / "custom.d"},
                            .appArmorProfiles = dir / "apparmor.d"};
    CreateSiteRequest request;
    exec::RecordingRunner recorder;
};

// "kim" and "kim_x" share a lock, and the domain's lock is taken without letter case.
TEST_F(SiteCreationRefusals, WhileAnotherCreationHoldsTheCustomerOrTheDomain) {
    {
        auto held = customerLocks().tryLock({"ann"});
        ASSERT_TRUE(held);
        request.Username = "ann_shop";
        expectRefused(createSite(state, request, paths),
                      "another request is creating a site for customer ann_shop",
                      "Site creation already in progress");
    }
    request.Username = "ann";
    auto held = domainLocks().tryLock({"create-unit.test"});
    ASSERT_TRUE(held);
    request.Domain = "Create-Unit.TEST";
    expectRefused(createSite(state, request, paths),
                  "another request is creating a site for domain Create-Unit.TEST",
                  "Site creation already in progress");
}

TEST_F(SiteCreationRefusals, AVhostFileOfAnotherCustomer) {
    const std::string taken =
        dir.write("vhosts/ann-create-unit.test.conf",
                  "# Managed by tamrel Sitedesk — site create-unit.test of bob; rewritten on "
                  "every change.\nserver {}\n");
    expectRefused(createSite(state, request, paths),
                  "vhost file " + taken + " belongs to customer bob",
                  "Site conflicts with an existing site");
}

TEST(CreatedSite, AnswerKeys) {
    EXPECT_EQ(dumpJson(toJson(CreatedSite{.Username = "ann",
                                          .Domain = "ann.test",
                                          .DocumentRoot = "/var/www/customers/ann/public_html",
                                          .PHPVersion = "8.3"})),
              R"({"username":"ann","domain":"ann.test",)"
              R"("document_root":"/var/www/customers/ann/public_html","php_version":"8.3"})");
}

}  // namespace
}  // namespace tamrel::sites
