/*
 * Drives upgradeMainCluster with a recorder in place of the PostgreSQL tools and a made-up
 * installation tree. The running version comes from the pg_lsclusters listing, the newest
 * installed one from the pg_ctl files in the tree. The full order is listing, backup, upgrade,
 * readiness check and listing again, and a failed backup or upgrade ends it at that step. The
 * tests differ in what is installed and in which command fails, and compare the calls up to that
 * point.
 */
#include "databases/pgadmin/cluster_upgrade.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/test_root.hpp"

namespace tamrel::databases {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args listClusters = {"pg_lsclusters", "-h"};
// The dump runs as the postgres account through sudo; the other commands here are called directly.
const Args dumpAll = {"sudo", "-u", "postgres", "pg_dumpall"};
const Args upgradeFrom15 = {"pg_upgradecluster", "15", "main"};
const Args isReady = {"pg_isready", "-q"};
// A line as pg_lsclusters prints it without its header: version, name, port, status, owner, data
// directory and log file.
const std::string cluster15 =
    "15  main    5432 online postgres /var/lib/postgresql/15/main /var/log/postgresql/x.log\n";

class ClusterUpgradeTest : public ::testing::Test {
  protected:
    ClusterUpgradePaths paths() const { return dir.clusterUpgrade(); }
    // An empty pg_ctl in the version's bin directory is enough for it to count as installed, as it
    // is never run here.
    void install(std::string_view version) const {
        dir.write("postgresql/" + std::string(version) + "/bin/pg_ctl", "");
    }

    test::TestRoot dir;
};

TEST_F(ClusterUpgradeTest, BackupThenUpgradeThenReadinessAndTheNewState) {
    install("15");
    install("17");
    exec::RecordingRunner recorder;
    // The recorder gives this same answer to the second listing, so a `to` of 17 below must come
    // from the installed versions and not from the listing.
    recorder.answer(listClusters, exec::RunResult{.exitCode = 0, .out = cluster15});
    recorder.answer(upgradeFrom15, exec::RunResult{.exitCode = 0, .out = "Success.\n"});

    auto upgrade = upgradeMainCluster({}, paths());

    ASSERT_TRUE(upgrade) << upgrade.error().error;
    EXPECT_TRUE(upgrade->upgraded);
    EXPECT_EQ(upgrade->from, 15);
    EXPECT_EQ(upgrade->to, 17);
    EXPECT_EQ(upgrade->output, "Success.\n");
    EXPECT_TRUE(upgrade->ready);
    EXPECT_EQ(recorder.calls(),
              (Calls{listClusters, dumpAll, upgradeFrom15, isReady, listClusters}));
    struct stat st {};
    ASSERT_EQ(::stat(upgrade->backupPath.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. A pg_dumpall file holds every
    // database and the roles' password hashes, so only its owner may read it.
    EXPECT_EQ(st.st_mode & 07777, 0600);
    ASSERT_EQ(::stat(paths().backupDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700);
}

TEST_F(ClusterUpgradeTest, NothingRunsWithoutANewerVersionOrACluster) {
    install("15");
    {
        exec::RecordingRunner recorder;
        recorder.answer(listClusters, exec::RunResult{.exitCode = 0, .out = cluster15});
        auto upgrade = upgradeMainCluster({}, paths());
        ASSERT_TRUE(upgrade);
        // With 15 both running and the highest installed there is nothing to do: this is a
        // success, not an error, and it stops after the listing without a backup.
        EXPECT_FALSE(upgrade->upgraded);
        EXPECT_EQ(upgrade->to, 15);
        EXPECT_EQ(recorder.calls(), Calls{listClusters});
    }
    // This recorder has no answer for pg_lsclusters, so the listing is empty and no cluster is
    // found, although version 15 is installed.
    exec::RecordingRunner recorder;
    auto missing = upgradeMainCluster({}, paths());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 400);
    EXPECT_EQ(missing.error().error, "not_installed");
    // Both calls share this directory, so its absence shows that neither of them got as far as a
    // backup.
    EXPECT_FALSE(std::filesystem::exists(paths().backupDir));
}

TEST_F(ClusterUpgradeTest, AFailedBackupStopsAndAFailedUpgradeKeepsItsOutput) {
    install("15");
    install("17");
    {
        exec::RecordingRunner recorder;
        recorder.answer(listClusters, exec::RunResult{.exitCode = 0, .out = cluster15});
        recorder.answer(dumpAll, exec::RunResult{.exitCode = 1, .err = "connection refused\n"});
        auto refused = upgradeMainCluster({}, paths());
        ASSERT_FALSE(refused);
        // The text joins the exit status and the error output, without its final newline.
        EXPECT_EQ(refused.error().error, "pg_dumpall: exit status 1: connection refused");
        // Without a backup the upgrade must not start, so the dump is the last call.
        EXPECT_EQ(recorder.calls(), (Calls{listClusters, dumpAll}));
    }
    exec::RecordingRunner recorder;
    recorder.answer(listClusters, exec::RunResult{.exitCode = 0, .out = cluster15});
    recorder.answer(upgradeFrom15, exec::RunResult{.exitCode = 2, .out = "Error: disk full\n"});
    // A backup of the same second would have the failed one's name, which is never written over.
    ClusterUpgradePaths elsewhere = paths();
    elsewhere.backupDir = dir / "second-backups";
    auto failed = upgradeMainCluster({}, elsewhere);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_EQ(failed.error().error, "exit status 2");
    // The tool's own output travels in data, as the error text has just the exit status. Neither
    // the readiness check nor a second listing follows.
    EXPECT_EQ(failed.error().data["output"], "Error: disk full\n");
    EXPECT_EQ(recorder.calls(), (Calls{listClusters, dumpAll, upgradeFrom15}));
}

}  // namespace
}  // namespace tamrel::databases
