// A site's staging copy removed under the recording runner: a database the delete must not touch
// stops it before anything goes; otherwise the databases are dropped only when they hang
// together and the directory goes, while a vhost that is not the customer's staging vhost stays.
#include "staging/site/site_staging_removal.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::staging {
namespace {

class SiteStagingRemoval : public ::testing::Test {
  protected:
    DeleteStagingRequest request(std::vector<StagingDB> dbs, std::string vhost = "") const {
        return {.username = "nobody",
                .stagingPath = staging,
                .nginxConfigPath = std::move(vhost),
                .databases = std::move(dbs)};
    }

    Config cfg;
    test::TempDir home;
    const std::string staging = home.write("staging/index.php", "<?php\n"),
                      stagingDir = home / "staging";
    const StagingDB db{.engine = "postgres",
                       .prodName = "shop",
                       .stagingName = "shop_stg",
                       .stagingUser = "shop_stg"};
};

TEST_F(SiteStagingRemoval, ARefusedDatabaseStopsItBeforeAnythingIsRemoved) {
    const StagingDB system{.engine = "postgres",
                           .prodName = "shop",
                           .stagingName = "postgres",
                           .stagingUser = "shop_stg"};
    exec::RecordingRunner recorder;
    DeleteStagingRequest r = request({db, system});
    r.stagingPath = stagingDir;
    auto removed = removeSiteStaging(cfg, r, {}, home.path());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().status, 403);
    EXPECT_EQ(removed.error().error, "postgres is a system database");
    EXPECT_EQ(removed.error().message, "Datenbank nicht erlaubt");
    EXPECT_TRUE(std::filesystem::exists(stagingDir + "/index.php"));
}

TEST_F(SiteStagingRemoval, RemovesTheDirectoryAndLeavesAForeignVhostAlone) {
    const std::string foreign = home.write("other.conf", "server {}\n");
    exec::RecordingRunner recorder;
    DeleteStagingRequest r = request({db}, foreign);
    r.stagingPath = stagingDir;
    ASSERT_TRUE(removeSiteStaging(cfg, r, {}, home.path()));
    EXPECT_FALSE(std::filesystem::exists(stagingDir));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    // Nothing is dropped for a role that does not own the database.
    for (const auto& call : recorder.calls()) {
        for (const std::string& arg : call) {
            EXPECT_EQ(arg.find("DROP"), std::string::npos) << arg;
            EXPECT_NE(arg, "dropdb");
        }
    }
    EXPECT_FALSE(recorder.calls().empty()) << "the ownership of the database is looked up";
}

}  // namespace
}  // namespace tamrel::staging
