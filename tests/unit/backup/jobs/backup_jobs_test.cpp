/*
 * Checks the time limit for backups and the in-memory record of backup jobs. A job is added as
 * running, finished with a result or an error, and then read back as the JSON a status query gets.
 * Finished jobs are forgotten after six hours, which the test reaches by moving a clock of its own
 * instead of waiting.
 */
#include "backup/jobs/backup_jobs.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;

TEST(BackupJobs, MaxDurationFromTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        int hours;
    };
    // Whole numbers from 1 to 48 are taken as they are; anything else gives 12 hours, including 49
    // just past the limit and a 6 with a space on either side.
    const Case cases[] = {{"48", 48},  {"1", 1},   {"49", 12}, {"0", 12}, {"-3", 12},
                          {"abc", 12}, {" 6", 12}, {"6 ", 12}, {"", 12},  {nullptr, 12}};
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            ::setenv("TAMREL_BACKUP_MAX_HOURS", c.value, 1);
        } else {
            ::unsetenv("TAMREL_BACKUP_MAX_HOURS");
        }
        EXPECT_EQ(backupMaxDuration(), std::chrono::hours(c.hours))
            << (c.value != nullptr ? c.value : "unset");
    }
    ::unsetenv("TAMREL_BACKUP_MAX_HOURS");
}

TEST(BackupJobs, StatusShapesAndTheSixHourExpiry) {
    auto now = std::chrono::system_clock::time_point(std::chrono::hours(1000));
    // The clock captures now by reference, so adding to now below moves the time the jobs see.
    BackupJobs jobs([&] { return now; });
    jobs.add("old");
    jobs.add("recent");
    jobs.add("slow");
    EXPECT_EQ(*jobs.statusOf("slow"), (Json{{"status", "running"}}));
    EXPECT_FALSE(jobs.statusOf("never"));

    // The status shows the text of the inner Error, not the German message beside it.
    jobs.finish("old", std::unexpected(BackupError{400, "Ungültiger Benutzername",
                                                   Error("invalid username: a-b")}));
    EXPECT_EQ(*jobs.statusOf("old"),
              (Json{{"status", "failed"}, {"error_msg", "invalid username: a-b"}}));
    now += 1h;
    // Ends at hour 1001, one hour after "old". No snapshot list is set, so current_snapshots must
    // come out as null.
    jobs.finish("recent", BackupResult{.SnapshotID = "ab12", .SizeBytes = 7, .Log = "log"});
    EXPECT_EQ(*jobs.statusOf("recent"), (Json{{"status", "success"},
                                              {"result",
                                               {{"snapshot_id", "ab12"},
                                                {"size_bytes", 7},
                                                {"log", "log"},
                                                {"current_snapshots", nullptr},
                                                {"prune_error", ""}}}}));

    jobs.add("pruned");
    jobs.finish("pruned", BackupResult{.SnapshotID = "cd34",
                                       .CurrentSnapshots = {{{.ID = "cd34", .Time = "t"}}},
                                       .PruneError = "locked"});
    // Compared as text, which also pins the order of the keys.
    EXPECT_EQ(dumpJson((*jobs.statusOf("pruned"))["result"]),
              R"({"snapshot_id":"cd34","size_bytes":0,"log":"","current_snapshots":[)" +
                  dumpJson(toJson(ResticSnapshot{.ID = "cd34", .Time = "t"})) +
                  R"(],"prune_error":"locked"})");
    // a failure without a text still says so
    jobs.add("quiet");
    jobs.finish("quiet", std::unexpected(BackupError{500, "", Error("")}));
    EXPECT_EQ(*jobs.statusOf("quiet"), (Json{{"status", "failed"}, {"error_msg", ""}}));

    // 6 hours and 1 second after the first ended, 5 hours after the second; the running job
    // stays however old it is.
    now += 5h + 1s;
    // The clock now stands at hour 1006 and one second. "old" ended at 1000 and is past the six
    // hours, "recent" ended at 1001 and is not. "slow" was added together with "old", so age
    // counts from the end of a job, not its start.
    jobs.add("new");
    EXPECT_FALSE(jobs.statusOf("old"));
    EXPECT_TRUE(jobs.statusOf("recent"));
    EXPECT_TRUE(jobs.statusOf("slow"));
    EXPECT_TRUE(jobs.statusOf("new"));
}

}  // namespace
}  // namespace tamrel::backup
