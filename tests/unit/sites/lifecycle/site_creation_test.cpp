#include "sites/lifecycle/site_creation.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/txn/intent_journal.hpp"
#include "sites/lifecycle/creation_undo.hpp"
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

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A creation that stops part-way leaves nothing half-made: the undo steps noted so far run, last
// first, and its intent record (here in a directory of the test's own) goes.
class SiteCreationRollback : public SiteCreationRefusals {
  protected:
    void SetUp() override {
        SiteCreationRefusals::SetUp();
        cfg.nginxReloadCmd = "systemctl reload nginx";
        request.Username = "crunit";
        request.DocumentRoot = home + "/public_html";
        paths.intents = dir / "intents";
        recorder.answer({"useradd"}, exec::RunResult{.exitCode = 1,
                                                     .err = "useradd: cannot lock /etc/passwd\n"});
    }

    void expectAccountFailure(const Outcome<CreatedSite>& created) const {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().status, 500);
        EXPECT_EQ(created.error().message, "Site provisioning failed");
        EXPECT_TRUE(created.error().error.starts_with("create linux user: useradd crunit"))
            << created.error().error;
        EXPECT_NE(created.error().error.find("cannot lock /etc/passwd"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(home));
        EXPECT_TRUE(unfinishedIntents(siteCreationIntent, paths.intents).empty());
    }

    const Args useradd{"useradd",          "-r",    "-s", "/bin/false", "-m", "-d",
                       dir / "www/crunit", "crunit"};
    const Calls deleteAccount{{"pkill", "-9", "-u", "crunit"}, {"userdel", "-rf", "crunit"}};
    const std::string home = dir / "www/crunit";
};

TEST_F(SiteCreationRollback, AFailedAccountIsDeletedAgainAndTheRecordGoes) {
    expectAccountFailure(createSite(state, request, paths));
    Calls expected{useradd};
    expected.insert(expected.end(), deleteAccount.begin(), deleteAccount.end());
    EXPECT_EQ(recorder.calls(), expected);
}

// What a creation of the same site left when the agent died is undone from its record before
// the new attempt begins: the account it made, its home and the vhost it may have loaded.
TEST_F(SiteCreationRollback, ACreationThatDiedIsUndoneFirst) {
    dir.write("www/crunit/public_html/index.html", "half made\n");
    auto died =
        IntentRecord::begin(siteCreationIntent, siteCreationKey("crunit", "Create-Unit.test"),
                            Json::object(), paths.intents);
    ASSERT_TRUE(died);
    ASSERT_TRUE(died->note(creation_undo::deleteUser("crunit")));
    ASSERT_TRUE(
        died->note(creation_undo::removeTree(home, "rollback: failed to remove user home dir")));

    expectAccountFailure(createSite(state, request, paths));
    Calls expected = deleteAccount;
    expected.push_back({"nginx", "-t"});
    expected.push_back({"systemctl", "reload", "nginx"});
    expected.push_back(useradd);
    expected.insert(expected.end(), deleteAccount.begin(), deleteAccount.end());
    EXPECT_EQ(recorder.calls(), expected);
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
