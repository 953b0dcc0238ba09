// A CMS staging copy removed under the recording runner: its vhost in a test directory, the
// database its own configuration names, its directory beneath a test home; and the refusals,
// one of which comes only after the vhost went.
#include "staging/cms/cms_staging_removal.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/staging/cms_staging_commands.hpp"

namespace tamrel::staging {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The exact statement a removal may run against the server. Its name equals stagingDBName in
// request(), and the whole call is compared, backticks included.
const Args dropCopy = {"mysql", "-e", "DROP DATABASE IF EXISTS `staging_20260101120000`"};

// Each test gets a temporary home holding the staging copy beside public_html, so it can check
// that the copy went and production stayed. A failed removal must leave the copy's index.php in
// place.
class CMSStagingRemoval : public ::testing::Test {
  protected:
    // No vhost file is written here, so the tests see the vhost step only through the recorded
    // "nginx -t".
    void SetUp() override {
        cfg.nginxConfigDir = vhosts;
        dir.write("home/staging/index.php", "<?php\n");
        dir.write("home/public_html/index.php", "<?php\n");
    }
    // The trailing "/" on stagingPath is deliberate: the configuration lookup is expected to
    // receive the directory without it. With no vhost given, the removal is expected to run no
    // nginx command.
    CMSDeleteStagingRequest request(std::string vhost = {}) const {
        return {.stagingPath = home + "/staging/",
                .stagingDBName = "staging_20260101120000",
                .nginxConfigPath = std::move(vhost),
                .linuxUsername = "nobody"};
    }
    // What the copy's configuration names, and the directory it was asked about.
    CopyDatabaseName names(Result<std::string> name) {
        // The lambda keeps its own copy of the answer but writes to the fixture through this, so
        // it must not outlive the test. A failed Result plays a configuration that cannot be read.
        return [this, name](const std::string& copyDir, const std::string& user) {
            asked = copyDir + " " + user;
            return name;
        };
    }
    Outcome<void> remove(const CMSDeleteStagingRequest& r, const CopyDatabaseName& copyDatabase) {
        return removeCMSStaging(cfg, r, copyDatabase, "staging environment deleted",
                                {.home = home, .vhostDir = vhosts});
    }

    // Members are initialised in the order they are declared: home and vhosts are built from dir,
    // and vhost from vhosts, so dir has to stay first.
    test::TempDir dir;
    const std::string home = dir / "home";
    const std::string vhosts = dir / "vhosts";
    const std::string vhost = vhosts + "/nobody-staging-staging-example-test.conf";
    std::string asked;
    Config cfg;
};

TEST_F(CMSStagingRemoval, RemovesVhostDatabaseAndDirectory) {
    // The recorder is not handed to remove(); it has to exist before the call for the commands to
    // land in it.
    exec::RecordingRunner recorder;
    ASSERT_TRUE(remove(request(vhost), names(std::string("staging_20260101120000"))));
    EXPECT_EQ(asked, home + "/staging nobody");
    // The order matters as well as the content: the vhost is dealt with and nginx tested before
    // the database is dropped.
    EXPECT_EQ(test::cmsCommands(recorder), (Calls{{"nginx", "-t"}, dropCopy}));
    EXPECT_FALSE(std::filesystem::exists(home + "/staging"));
    EXPECT_TRUE(std::filesystem::exists(home + "/public_html/index.php"));
}

// A copy whose configuration cannot be read keeps its database; the directory still goes.
TEST_F(CMSStagingRemoval, AnUnreadableCopyConfigurationLeavesTheDatabase) {
    exec::RecordingRunner recorder;
    // With neither a vhost nor a readable name there is nothing left to run, yet the removal still
    // reports success.
    ASSERT_TRUE(remove(request(), names(fail("cannot read configuration.php"))));
    EXPECT_TRUE(test::cmsCommands(recorder).empty());
    EXPECT_FALSE(std::filesystem::exists(home + "/staging"));
}

TEST_F(CMSStagingRemoval, RefusalsLeaveTheCopyAndItsDatabase) {
    struct Case {
        std::string name;
        CMSDeleteStagingRequest request;
        Result<std::string> copyNames;
        std::string error;
        std::string message;
        Calls calls;  // what ran before the refusal
    };
    // Request and copy both say "production", so the two names agree and the refusal can only come
    // from the form of the name. The vhost is given so that "nginx -t" shows how far the removal
    // got.
    CMSDeleteStagingRequest production = request(vhost);
    production.stagingDBName = "production";
    // The first vhost has the right file name in the wrong directory, the second the right
    // directory but another customer's name. In the last case the name is well formed but is not
    // the one requested.
    const std::vector<Case> cases{
        {"vhost outside the staging vhosts",
         request(dir / "elsewhere/nobody-staging-x.conf"),
         std::string("staging_20260101120000"),
         "invalid nginx config path",
         "Ungültiger nginx Konfigurationspfad",
         {}},
        {"another customer's vhost name",
         request(vhosts + "/bob-staging-x.conf"),
         std::string("staging_20260101120000"),
         "invalid nginx config path",
         "Ungültiger nginx Konfigurationspfad",
         {}},
        // The vhost is removed before the name is judged.
        {"not a staging database name",
         production,
         std::string("production"),
         "invalid staging db name",
         "Ungültiger Staging-Datenbankname",
         {{"nginx", "-t"}}},
        {"a database the copy does not name",
         request(),
         std::string("staging_20250101000000"),
         "invalid staging db name",
         "Ungültiger Staging-Datenbankname",
         {}},
    };
    // The cases share one home, so the closing check on index.php also guards the starting state
    // of the next case. Each has its own recorder, which keeps earlier calls out of the
    // comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        auto removed = remove(c.request, names(c.copyNames));
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().status, 400);
        EXPECT_EQ(removed.error().error, c.error);
        EXPECT_EQ(removed.error().message, c.message);
        EXPECT_EQ(test::cmsCommands(recorder), c.calls);
        EXPECT_TRUE(std::filesystem::exists(home + "/staging/index.php"));
    }
}

}  // namespace
}  // namespace tamrel::staging
