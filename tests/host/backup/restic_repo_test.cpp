// Repositories, backups, retention and listings against Debian's own restic.

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/repo_state.hpp"
#include "core/fs/read_file.hpp"
#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* password = "correct-horse-42";

// Runs the handler against real restic, in repositories that sit side by side under one local
// directory. The fixture removes none of them, so each test that needs its own repository takes
// its own customer number (101 to 105); reusing one would bring in its snapshots and prune state.
class ResticRepoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg_.backupLocalPath = "/var/backups/tamrel";
        std::filesystem::create_directories(cfg_.backupLocalPath);
    }

    // Goes through the handler's own repoURL and buildEnv, so a test reaches the repository the
    // handler would use: customer 101 ends up in /var/backups/tamrel/101.
    ResticEnv envFor(std::uint64_t customer, const char* pass = password) const {
        RunBackupRequest request;
        request.Target = "local";
        request.CustomerID = customer;
        request.ResticPassword = pass;
        return handler_.buildEnv(handler_.repoURL(request), request);
    }

    // With stamp true this is the mark of a finished prune, otherwise the file of a failed one.
    // The key is dereferenced unchecked, so env must name a repository.
    std::string stateFile(const ResticEnv& env, bool stamp) const {
        std::string dir = pruneStateDir(cfg_);
        return stamp ? pruneStampFile(dir, *repoKey(env)) : pruneErrorFile(dir, *repoKey(env));
    }

    // Files to save, one directory per call.
    static std::string dataDir(const std::string& name) {
        std::string dir = "/srv/data/" + name;
        std::filesystem::create_directories(dir);
        // The name goes into the shell command unquoted, so it must be a plain word. Two files per
        // directory are what the backup test counts on.
        test::shell("echo " + name + " >" + dir + "/a.txt && echo more >" + dir + "/b.txt");
        return dir;
    }

    Config cfg_;
    // Holds a pointer to cfg_, so cfg_ is declared first, and the path SetUp sets later is still
    // seen here.
    BackupHandler handler_{.cfg = &cfg_};
};

TEST_F(ResticRepoTest, EnsureRepoCreatesOnceAndClearsAnOldPruneHistory) {
    ResticEnv env = envFor(101);
    std::filesystem::create_directories(pruneStateDir(cfg_));
    // Both files are planted before the repository exists, so only its creation can account for
    // their removal.
    test::shell("touch " + stateFile(env, true) + " " + stateFile(env, false));

    ASSERT_TRUE(handler_.ensureRepo({}, env));
    EXPECT_TRUE(std::filesystem::exists("/var/backups/tamrel/101/config"));
    EXPECT_FALSE(std::filesystem::exists(stateFile(env, true)));
    EXPECT_FALSE(std::filesystem::exists(stateFile(env, false)));

    // Present now: the listing alone finds it, and the prune history stays.
    test::shell("touch " + stateFile(env, true));
    // An unchanged modification time shows that the second call did not write the config anew.
    auto configBefore = std::filesystem::last_write_time("/var/backups/tamrel/101/config");
    ASSERT_TRUE(handler_.ensureRepo({}, env));
    EXPECT_EQ(std::filesystem::last_write_time("/var/backups/tamrel/101/config"), configBefore);
    EXPECT_TRUE(std::filesystem::exists(stateFile(env, true)));

    // A wrong password cannot list it, and restic refuses to make it again: it counts as
    // existing, and the backup then fails with restic's own message.
    EXPECT_TRUE(handler_.ensureRepo({}, envFor(101, "wrong")));
    EXPECT_TRUE(std::filesystem::exists(stateFile(env, true)));
}

TEST_F(ResticRepoTest, TwoFirstBackupsCreatingOneRepositoryBothGoOn) {
    ResticEnv env = envFor(102);
    Result<void> first, second;
    std::thread other([&] { second = handler_.ensureRepo({}, env); });
    first = handler_.ensureRepo({}, env);
    // The other thread writes second, so it may be read only after the join.
    other.join();
    EXPECT_TRUE(first) << first.error().text();
    EXPECT_TRUE(second) << second.error().text();
}

TEST_F(ResticRepoTest, EnsureRepoReportsWhatInitSaid) {
    RunBackupRequest request;
    request.Target = "sftp";  // no host: restic cannot reach it
    request.ResticPassword = password;
    auto made = handler_.ensureRepo({}, handler_.buildEnv(handler_.repoURL(request), request));
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text().starts_with("restic init: ")) << made.error().text();
    // The prefix alone would satisfy the check above; some text from restic has to follow it.
    EXPECT_GT(made.error().text().size(), std::string("restic init: ").size());
}

TEST_F(ResticRepoTest, BackupSummaryAndRetentionOverScopes) {
    ResticEnv env = envFor(103);
    ASSERT_TRUE(handler_.ensureRepo({}, env));

    // Two database dumps and three site backups of one customer.
    std::vector<std::string> ids;
    // The order matters: snapshots are made oldest first, so ids[2] to ids[4] belong to the three
    // sites.
    for (const char* name : {"db1", "db2", "site1", "site2", "site3"}) {
        auto summary = handler_.runResticBackup({}, env, {dataDir(name)});
        ASSERT_TRUE(summary) << summary.error().text();
        EXPECT_EQ(summary->MessageType, "summary");
        EXPECT_EQ(summary->FilesNew, 2);
        EXPECT_EQ(summary->TotalFilesProcessed, 2);
        EXPECT_GT(summary->DataAdded, 0);
        ASSERT_FALSE(summary->SnapshotID.empty());
        ids.push_back(summary->SnapshotID);
    }
    auto all = listResticSnapshots({}, env);
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(all->size(), 5u);

    // Keeps the newest three of all five. By default restic groups snapshots by host and paths
    // when it forgets; with five different paths each group would hold one snapshot and nothing
    // would go.
    auto kept = handler_.runResticForget({}, env, 3, "");
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_EQ(kept->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // restic 0.14's summary carries the short id.
        EXPECT_TRUE((*kept)[i].ID.starts_with(ids[2 + i])) << (*kept)[i].ID;
        EXPECT_EQ((*kept)[i].Paths,
                  std::vector<std::string>{"/srv/data/site" + std::to_string(i + 1)});
    }

    // The repository had never been pruned: the forget started the background prune.
    EXPECT_TRUE(wait::forPath(stateFile(env, true), 5min));
    EXPECT_FALSE(std::filesystem::exists(stateFile(env, false)));
    EXPECT_EQ(handler_.takePendingPruneError(env), "");
}

TEST_F(ResticRepoTest, AMissingRepositoryListsNothing) {
    auto none = listResticSnapshots({}, envFor(104));
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
    // Listing must not create the repository as a side effect.
    EXPECT_FALSE(std::filesystem::exists("/var/backups/tamrel/104"));
}

TEST_F(ResticRepoTest, FailedBackupCarriesResticsError) {
    ResticEnv env = envFor(105);
    // The repository is made first, so the failure below can only come from the missing source
    // path.
    ASSERT_TRUE(handler_.ensureRepo({}, env));
    auto failed = handler_.runResticBackup({}, env, {"/srv/data/does-not-exist"});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("restic backup: exit status 1: "))
        << failed.error().text();
    EXPECT_THAT(failed.error().text(), HasSubstr("does-not-exist"));
}

}  // namespace
}  // namespace tamrel::backup
