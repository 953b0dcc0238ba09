/*
 * Covers what an upgrade needs to know and to keep: the clusters read from a listing and the main
 * one among them, the installed versions, and the name and safekeeping of the backup. Parsing
 * works on text, the versions and backups on a temporary directory. No recorder stands in for
 * pg_dumpall, because the backup test expects pgDumpAll to fail before it would start it.
 */
#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "databases/pgadmin/pg_upgrade.hpp"
#include "databases/pgadmin/pg_upgrade_state.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::databases {
namespace {

using ::testing::ElementsAre;

TEST(PGClusters, TheMainClusterIsTheOnlineMainThenTheFirstMainThenTheFirstListed) {
    // An online main wins over an earlier stopped one, so the first row gives 17. With both
    // stopped the first main wins, 15, and with no main at all the first line, 16. A line with too
    // few fields is dropped and may leave no cluster.
    struct Case {
        const char* listing;
        const char* version;  // of the chosen cluster; nullptr: none
    } cases[] = {
        // After an upgrade the stopped old cluster is listed first.
        {"15 main 5433 down postgres /d /l\n17 main 5432 online postgres /d /l\n", "17"},
        {"16 other 5433 online x y\n15 main 5432 online x y\n", "15"},
        {"15 main 5432 down x y\n17 main 5433 down x y\n", "15"},
        {"16 other 5433 online x y\n17 spare 5434 online x y\n", "16"},
        {"17 main 5432 online,recovery x y\n", "17"},
        {"short line\n\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto clusters = parsePGClusters(c.listing);
        const PGCluster* main = pgMainCluster(clusters);
        if (c.version == nullptr) {
            EXPECT_EQ(main, nullptr) << c.listing;
        } else {
            ASSERT_NE(main, nullptr) << c.listing;
            EXPECT_EQ(main->version, c.version) << c.listing;
        }
    }
    // Fields are split at runs of blanks and tabs, and blanks at the start are skipped. Five
    // fields are enough, without the data directory and the log.
    auto fields = parsePGClusters("  15   main\t5432 online   postgres\n");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "main");
    EXPECT_EQ(fields[0].port, "5432");
    EXPECT_EQ(fields[0].status, "online");
}

TEST(PGClusters, InstalledVersionsAreWholeNumberedDirectoriesWithPgCtl) {
    test::TempDir root;
    root.write("15/bin/pg_ctl", "");
    root.write("17/bin/pg_ctl", "");
    root.write("9.6/bin/pg_ctl", "");
    root.write("16/bin/psql", "");
    root.write("extra/bin/pg_ctl", "");
    // 9.6 is not a whole number, 16 has no pg_ctl and extra is no version, so 15 and 17 remain, in
    // rising order.
    EXPECT_THAT(pgInstalledVersions(root.path()), ElementsAre(15, 17));
    // A missing directory means nothing is installed and is not an error.
    EXPECT_TRUE(pgInstalledVersions(root / "missing").empty());
}

TEST(PGUpgradeBackup, TheNameCarriesBothVersionsAndTheTimeInUTC) {
    using namespace std::chrono;
    // 2026-12-15 23:04:05 UTC, already the next day in most zones east of it.
    auto at = sys_days{2026y / 12 / 15} + 23h + 4min + 5s;
    // Date and time have fixed widths with leading zeros, so 23:04:05 becomes 230405 and names for
    // the same versions sort by time.
    EXPECT_EQ(pgUpgradeBackupName(15, 17, at), "pre-upgrade-15-to-17-20261215-230405.sql");
}

TEST(PGUpgradeBackup, ADumpNeverOverwritesAnEarlierBackup) {
    test::TempDir dir;
    std::string earlier = dir.write("pre-upgrade-15-to-17-20261215-230405.sql", "earlier dump");
    std::filesystem::create_symlink(earlier, dir / "link.sql");
    // The link is tried as well because an ordinary open would follow it and empty the earlier
    // dump; creating the file exclusively refuses both paths.
    for (const std::string& path : {earlier, dir / "link.sql"}) {
        auto dumped =
            pgDumpAll({}, std::chrono::steady_clock::now() + std::chrono::minutes(1), path);
        ASSERT_FALSE(dumped) << path;
        // The error is that of creating the file, so the refusal comes before any dump output; the
        // deadline a minute ahead plays no part in it.
        EXPECT_EQ(dumped.error().text(), "create dump file: open " + path + ": File exists");
    }
    EXPECT_EQ(fs::readFile(earlier).value(), "earlier dump");
}

}  // namespace
}  // namespace tamrel::databases
