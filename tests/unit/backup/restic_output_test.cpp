/*
 * Checks what is read from restic's output and from the process table while it runs. One rule
 * decides line by line whether a run is moving, and processor ticks summed over a process group
 * give a second measure with its own threshold. After the run, the summary and the snapshot list
 * are parsed from the collected text, with errors for lines that do not read. The process table is
 * read below a directory passed in, so the cases write their own stat files. Duration texts follow
 * Go's format.
 */
#include <string>

#include <gtest/gtest.h>

#include "backup/restic_summary.hpp"
#include "backup/restic_watch.hpp"
#include "backup/snapshots.hpp"
#include "core/text/duration_text.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;

// The rule remembers the counters between lines, so the steps depend on their order: the same line
// is progress the first time and not the second. A total_files of 9 after 10 is no rise, and
// percent_done is not a counter. Lines that are not status messages count as progress. So does a
// status line with an unreadable counter, which leaves the remembered values alone: files_done 1
// is still nothing new afterwards.
TEST(ProgressRule, StatusLinesCountOnlyWhenACounterRises) {
    ProgressRule rule;
    struct Step {
        const char* line;
        bool progress;
    } steps[] = {
        {R"({"message_type":"status","total_files":10,"files_done":0})", true},
        {R"({"message_type":"status","total_files":10,"files_done":0})", false},
        {R"({"message_type":"status","total_files":10,"files_done":0,"percent_done":0.5})", false},
        {R"({"message_type":"status","bytes_done":1})", true},
        {R"({"message_type":"status","total_files":9,"bytes_done":1})", false},
        {R"({"message_type":"status","total_bytes":1,"total_files":9})", true},
        {R"({"message_type":"status","files_done":1})", true},
        {R"({"message_type":"status","files_done":1})", false},
        {"Fatal: unable to open repository", true},
        {R"({"message_type":"error","error":{}})", true},
        {R"({"message_type":"summary","snapshot_id":"x"})", true},
        {R"({"message_type":"status","files_done":"many"})", true},
        {R"({"message_type":"status","files_done":1})", false},
    };
    for (const Step& s : steps) EXPECT_EQ(rule.progressed(s.line), s.progress) << s.line;
}

// At 100 ticks a second, 30 s are 3000 ticks and half a percent of them is 15. For 250 ms the
// share is below one tick and is raised to 1, since a threshold of 0 would be met by an idle
// process.
TEST(CpuThreshold, HalfAPercentOfOneProcessorAtLeastOneTick) {
    EXPECT_EQ(cpuThreshold(30s), 15);
    EXPECT_EQ(cpuThreshold(60s), 30);
    EXPECT_EQ(cpuThreshold(250ms), 1);
}

TEST(PgrpCPUTicks, SumsTheGroupFromStatLines) {
    test::TempDir proc;
    // Fields after the command: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime ...
    proc.write("101/stat", "101 (restic) S 1 101 101 0 -1 0 0 0 0 0 40 2 0 0 20 0\n");
    // The command itself contains a space and parentheses, so fields can only be counted from the
    // last ")"; counting from the first would shift all of them.
    proc.write("102/stat", "102 (a) b (c)) R 101 101 101 0 -1 0 0 0 0 0 7 1 0 0 20 0\n");
    proc.write("103/stat", "103 (other) S 1 103 103 0 -1 0 0 0 0 0 500 500 0 0 20 0\n");
    // Ends after utime. With stime missing the whole line is ignored, so its 9 is not in the sum.
    proc.write("104/stat", "104 (short) S 1 101 101 0 -1 0 0 0 0 0 9\n");
    proc.write("105/stat", "105 no parenthesis S 1 101 101 0 -1 0 0 0 0 0 9 9 0\n");
    proc.write("106/stat", "106 (bad) S 1 101 101 0 -1 0 0 0 0 0 x 3 0 0 20 0\n");
    // Entries whose name is not a number are passed over; otherwise these 1000 ticks would be
    // added to the group.
    proc.write("self/stat", "101 (self) S 1 101 101 0 -1 0 0 0 0 0 1000 0 0 0 20 0\n");
    // Process 101 gives 40 + 2, process 102 gives 7 + 1, and 106 gives 3 because its unreadable
    // utime counts as 0. Process 103 is in another group.
    EXPECT_EQ(pgrpCPUTicks(101, proc.path()), 40 + 2 + 7 + 1 + 3);
    // A process directory that cannot be read gives 0 instead of an error.
    EXPECT_EQ(pgrpCPUTicks(101, proc / "missing"), 0);
}

TEST(FindResticSummary, AmongOtherLines) {
    std::string output =
        "{\"message_type\":\"status\",\"percent_done\":1}\n"
        "not json at all\n"
        "\n"
        "   {\"message_type\":\"summary\",\"snapshot_id\":\"4f5e6d7c\",\"files_new\":2,"
        "\"data_added\":1000,\"data_added_packed\":400,\"total_duration\":1.5}  \n"
        "{\"message_type\":\"summary\",\"snapshot_id\":\"second\"}\n";
    // Blanks around the line do not matter, and the first summary wins: the later one with id
    // "second" is ignored.
    auto summary = findResticSummary(output);
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->SnapshotID, "4f5e6d7c");
    EXPECT_EQ(summary->FilesNew, 2);
    EXPECT_EQ(summary->DataAdded, 1000);
    EXPECT_EQ(summary->DataAddedPacked, 400);
    EXPECT_DOUBLE_EQ(summary->TotalDuration, 1.5);

    auto none = findResticSummary("{\"message_type\":\"status\"}\nsnapshot saved\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "restic backup: no summary line in output");

    // A summary line with a wrong value type is a parse error of its own and is not treated as a
    // missing summary.
    auto bad = findResticSummary("{\"message_type\":\"summary\",\"files_new\":\"two\"}\n");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("parse restic summary: ")) << bad.error().text();
}

TEST(ParseSnapshots, ListingAndEmptyOutput) {
    // Blank output is a valid listing without snapshots, not a parse error.
    auto empty = parseSnapshots("  \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto two = parseSnapshots(
        R"([{"id":"aa","short_id":"a","time":"2024-05-01T10:00:00.1+02:00","hostname":"h",)"
        R"("paths":["/x"],"tree":"t"},{"id":"bb","time":"t2","hostname":"h","tags":["db"],)"
        R"("paths":["/y","/z"]}])");
    ASSERT_TRUE(two) << two.error().text();
    ASSERT_EQ(two->size(), 2u);
    // The time is kept as restic wrote it, with fraction and offset. It is not checked as a date
    // either, since the second entry's "t2" is accepted.
    EXPECT_EQ((*two)[0].Time, "2024-05-01T10:00:00.1+02:00");
    EXPECT_TRUE((*two)[0].Tags.empty());
    EXPECT_EQ((*two)[1].Paths, (std::vector<std::string>{"/y", "/z"}));

    auto broken = parseSnapshots("[{\"id\":");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("parse snapshots: "));
}

// Once a larger unit appears the smaller ones are written even when zero, as in 4h0m0s. Fractions
// lose trailing zeros: 61010 ms is one minute and 1.010 s, written 1m1.01s. Below a second the
// unit changes to ms.
TEST(GoDuration, HoursMinutesSeconds) {
    EXPECT_EQ(text::goDuration(20min), "20m0s");
    EXPECT_EQ(text::goDuration(15min), "15m0s");
    EXPECT_EQ(text::goDuration(4h), "4h0m0s");
    EXPECT_EQ(text::goDuration(1500ms), "1.5s");
    EXPECT_EQ(text::goDuration(61010ms), "1m1.01s");
    EXPECT_EQ(text::goDuration(250ms), "250ms");
    EXPECT_EQ(text::goDuration(0ms), "0s");
}

}  // namespace
}  // namespace tamrel::backup
