// The statistics of a customer's sites from access logs in a scratch log tree, with goaccess
// under the recording runner: the window's counts, the goaccess run, and the answer's keys and
// value types.
#include "sitetools/reports/stats_report.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

// Writes two access logs of one customer into a temporary tree and compares the collected report
// with counts worked out by hand from the log lines. The fixture builds the tree and collect
// passes its root on, so a test states just its query. Because collect is not handed the runner, a
// RecordingRunner has to exist before the call for the goaccess run to be recorded. The last test
// needs neither logs nor runner: it checks the JSON form of a report built in place.
constexpr std::int64_t ten = 1797415200;  // 16 Dec 2026 10:00:00 UTC

// Three lines fall in the day that starts at ten, the first exactly on that second. The fourth is
// a day older although it comes last in the file, so it tests both the lower bound of a window and
// the search for the earliest time.
constexpr const char* shopLog =
    "1.2.3.4 - - [16/Dec/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n"
    "1.2.3.4 - - [16/Dec/2026:10:30:00 +0000] \"GET /x HTTP/1.1\" 404 50 \"-\" \"Mozilla/5.0\"\n"
    "5.6.7.8 - - [16/Dec/2026:11:00:00 +0000] \"GET / HTTP/1.1\" 200 10 \"-\" \"Googlebot/2.1\"\n"
    "9.9.9.9 - - [15/Dec/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 999 \"-\" \"Mozilla/5.0\"\n";
constexpr const char* blogLog =
    "1.2.3.4 - - [16/Dec/2026:12:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"Mozilla/5.0\"\n";

class StatsReportTest : public ::testing::Test {
  protected:
    StatsReportTest() {
        logs.write("alice/shop.test.access.log", shopLog);
        logs.write("alice/blog.test.access.log", blogLog);
        logs.write("alice/shop.test.error.log", "not read\n");
    }
    Outcome<StatsReport> collect(StatsQuery query) const {
        return collectStats(query, {}, logs.path());
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's tree. The
    // member is initialised before the constructor body writes into it.
    test::TempDir logs;
};

TEST_F(StatsReportTest, CountsTheWindowOfEverySiteAndRunsGoaccessOnIt) {
    exec::RecordingRunner recorder;
    // Exit code 1 makes goaccess fail, yet the counts below must still be filled in, so they
    // cannot depend on its output.
    recorder.answer({"goaccess"}, exec::RunResult{.exitCode = 1, .err = "broken\n"});
    auto report = collect({.username = "alice", .since = ten, .until = ten + 86400});
    ASSERT_TRUE(report) << report.error().error;
    EXPECT_EQ(report->since, ten);
    EXPECT_EQ(report->until, ten + 86400);
    EXPECT_EQ(report->bucket, "hour");
    // Three shop lines plus one blog line. The hit at exactly ten counts, the one from the 15th
    // does not, and the Googlebot hit is part of the total.
    EXPECT_EQ(report->summary.totalHits, 4);
    EXPECT_EQ(report->summary.uniqueVisitors, 2);
    EXPECT_EQ(report->summary.notFound, 1);
    // 100 + 50 + 10 from the shop and 1 from the blog; the older line would add 999.
    EXPECT_EQ(report->summary.bandwidthBytes, 161);
    EXPECT_EQ(report->summary.botHits, 1);
    ASSERT_EQ(report->bots.size(), 1u);
    EXPECT_FALSE(report->series.empty());
    // goaccess failed: its lists stay empty, the rest is answered.
    EXPECT_TRUE(report->topPages.empty());

    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    // With -o at index 5 its value sits at index 6, hence at least seven words. The assertion also
    // keeps the iterators below inside the vector.
    ASSERT_GE(calls[0].size(), 7u);
    EXPECT_EQ(calls[0][0], "goaccess");
    EXPECT_EQ(std::vector(calls[0].begin() + 2, calls[0].begin() + 6),
              (std::vector<std::string>{"--log-format=COMBINED", "--no-global-config",
                                        "--no-progress", "-o"}));
}

// One site asked for; without `since` the window starts at its first line.
TEST_F(StatsReportTest, OneSiteFromItsFirstLine) {
    exec::RecordingRunner recorder;
    auto report = collect({.username = "alice", .domain = "shop.test", .until = ten + 86400});
    ASSERT_TRUE(report) << report.error().error;
    // The earliest shop line is the last one in the file, so the start comes from the time stamps
    // and not from file order. All four lines now count, and a window of two days still gets hour
    // buckets.
    EXPECT_EQ(report->since, ten - 86400);
    EXPECT_EQ(report->summary.totalHits, 4);
    EXPECT_EQ(report->bucket, "hour");
}

TEST_F(StatsReportTest, NoLinesRunNothing) {
    exec::RecordingRunner recorder;
    auto missing = collect({.username = "bob", .until = ten});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404);
    EXPECT_EQ(missing.error().error, "no access logs");
    EXPECT_EQ(missing.error().message, "Keine Access-Logs gefunden");

    // A site without a log, or no line in the window: zero counts, day buckets, no series.
    for (StatsQuery query : {StatsQuery{.username = "alice", .domain = "gone.test", .until = ten},
                             StatsQuery{.username = "alice", .since = 1, .until = 2}}) {
        auto report = collect(query);
        ASSERT_TRUE(report) << report.error().error;
        EXPECT_EQ(report->summary.totalHits, 0);
        EXPECT_EQ(report->bucket, "day");
        EXPECT_TRUE(report->series.empty());
    }
    // One recorder spans all three queries, so neither the refusal nor the two empty reports may
    // start goaccess.
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(StatsReportAnswer, KeysAndValueTypes) {
    StatsReport report{.since = 1, .until = 2, .series = {{.t = 3}}};
    report.topPages = {{.name = "/"}};
    Json answer = toJson(report);
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    // Sorting makes the comparison independent of the order in which the JSON object yields its
    // keys.
    std::ranges::sort(keys);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"bots", "browsers", "bucket", "countries", "not_found",
                                        "operating_systems", "referrers", "series", "since",
                                        "status_codes", "summary", "top_pages", "until"}));
    EXPECT_TRUE(answer["since"].is_number_integer());
    EXPECT_TRUE(answer["bucket"].is_string());
    EXPECT_TRUE(answer["bots"].is_array());
    // Whole objects are compared, so an added or renamed key fails as well as a wrong value; the
    // zeros are the defaults of the unset fields.
    EXPECT_EQ(answer["series"][0], (Json{{"t", 3}, {"hits", 0}, {"visitors", 0}, {"bytes", 0}}));
    EXPECT_EQ(answer["top_pages"][0],
              (Json{{"name", "/"}, {"hits", 0}, {"visitors", 0}, {"bytes", 0}}));
    EXPECT_EQ(answer["summary"], (Json{{"unique_visitors", 0},
                                       {"total_hits", 0},
                                       {"valid_requests", 0},
                                       {"failed_requests", 0},
                                       {"not_found", 0},
                                       {"bandwidth_bytes", 0},
                                       {"bot_hits", 0},
                                       {"bot_visitors", 0}}));
}

}  // namespace
}  // namespace tamrel::sitetools
