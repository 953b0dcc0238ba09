#include "sites/reconfigure/reconfigure_site.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

// The refusals that come before the site is touched: nothing runs and no file is written.
class ReconfigureRefusals : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.webRoot = dir / "www";
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        state.cfg = &cfg;
        request.Domain = "reconf-unit.test";
        request.DocumentRoot = dir / "www/rcunit/public_html";
        request.PHPVersion = "8.3";
    }

    void expectRefused(const Outcome<ReconfigureOutcome>& done, const std::string& error,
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
    SiteHandlerState state;
    ReconfigureSiteRequest request;
    exec::RecordingRunner recorder;
};

TEST_F(ReconfigureRefusals, WhileAnotherChangeHoldsTheCustomerOrTheDomain) {
    {
        auto held = customerLocks().tryLock({"rcunit"});
        ASSERT_TRUE(held);
        expectRefused(reconfigureSite(state, "rcunit", request),
                      "another request is changing customer rcunit",
                      "Site change already in progress");
    }
    auto held = domainLocks().tryLock({"reconf-unit.test"});
    ASSERT_TRUE(held);
    request.Domain = "Reconf-Unit.Test";
    expectRefused(reconfigureSite(state, "rcunit", request),
                  "another request is changing domain Reconf-Unit.Test",
                  "Site change already in progress");
}

TEST(ReconfiguredSite, AnswerKeys) {
    EXPECT_EQ(dumpJson(toJson(ReconfiguredSite{.DocumentRoot = "/var/www/customers/ann/public_html",
                                               .PHPVersion = "8.3",
                                               .AppType = "php"})),
              R"({"document_root":"/var/www/customers/ann/public_html","php_version":"8.3",)"
              R"("app_type":"php"})");
}

}  // namespace
}  // namespace tamrel::sites
