// The statistics' counts: summary counters, bucket widths at their limits, a series that comes out
// the same whatever order the lines arrive in (buckets are widened as earlier lines appear), the
// cap on points, bots by hits, and the compact visitor sets against a plain set.
#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "sitetools/reports/stats_aggregate.hpp"

namespace tamrel::sitetools {
namespace {

AccessLine line(std::string_view client, std::int64_t t, int status, std::int64_t bytes) {
    return {.client = client, .time = t, .status = status, .bytes = bytes};
}

TEST(StatsAggregate, BucketWidthsAtTheirLimits) {
    struct Case {
        std::int64_t span;
        std::int64_t seconds;
        const char* name;
    };
    const Case cases[] = {
        {0, 300, "5min"},          {10800, 300, "5min"},       {10801, 3600, "hour"},
        {172800, 3600, "hour"},    {172801, 86400, "day"},     {7948800, 86400, "day"},
        {7948801, 604800, "week"}, {34560000, 604800, "week"}, {34560001, 2592000, "month"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bucketWidthFor(c.span).seconds, c.seconds) << c.span;
        EXPECT_EQ(bucketWidthFor(c.span).name, c.name) << c.span;
    }
}

TEST(StatsAggregate, SummaryCounters) {
    StatsAgg agg(0, 100000);
    agg.add(line("a", 1000, 200, 10), {});
    agg.add(line("a", 1001, 301, 5), {});
    agg.add(line("b", 1002, 404, 1), {.isBot = true, .name = "curl"});
    agg.add(line("c", 1003, 500, 0), {.isBot = true, .name = "curl"});
    agg.add(line("b", 1004, 0, 0), {.isBot = true, .name = "Vulnerability scan"});
    agg.add(line("d", 1005, 0, std::numeric_limits<std::int64_t>::max()), {});
    const StatsSummary& s = agg.summary();
    EXPECT_EQ(s.uniqueVisitors, 4);
    EXPECT_EQ(s.totalHits, 6);
    EXPECT_EQ(s.validRequests, 2);
    EXPECT_EQ(s.failedRequests, 2);
    EXPECT_EQ(s.notFound, 1);
    EXPECT_EQ(s.bandwidthBytes, std::numeric_limits<std::int64_t>::max());  // stops, never wraps
    EXPECT_EQ(s.botHits, 3);
    EXPECT_EQ(s.botVisitors, 2);
    EXPECT_EQ(agg.earliest(), 1000);

    std::vector<MetricRow> bots = agg.topBotRows(10);
    ASSERT_EQ(bots.size(), 2u);
    EXPECT_EQ(bots[0].name, "curl");
    EXPECT_EQ(bots[0].hits, 2);
    EXPECT_EQ(bots[0].visitors, 2);
    EXPECT_EQ(bots[0].bytes, 1);
    EXPECT_EQ(bots[1].name, "Vulnerability scan");
    EXPECT_EQ(agg.topBotRows(1).size(), 1u);
}

TEST(StatsAggregate, SeriesWithoutLowerBoundStartsAtTheEarliestLine) {
    // since 0: the span from the earliest line to until decides; hour buckets first, then days
    // once the late line shows the window is longer than 2 days.
    const std::int64_t until = 86400 * 12 + 7;
    StatsAgg agg(0, until);
    agg.add(line("a", 86400 * 11 + 5, 200, 3), {});
    agg.add(line("b", 86400 * 11 + 9000, 200, 4), {});
    EXPECT_EQ(agg.seriesWidth(0, until).name, "hour");
    agg.add(line("a", 86400 * 9 + 50, 200, 1), {});
    EXPECT_EQ(agg.seriesWidth(0, until).name, "day");
    std::vector<SeriesPoint> series = agg.series(0, until);
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[0].t, 86400 * 9);
    EXPECT_EQ(series[0].hits, 1);
    EXPECT_EQ(series[1].hits, 0);
    EXPECT_EQ(series[2].t, 86400 * 11);
    EXPECT_EQ(series[2].hits, 2);
    EXPECT_EQ(series[2].visitors, 2);
    EXPECT_EQ(series[2].bytes, 7);
    EXPECT_EQ(series[3].hits, 0);
}

// Lines spread over more than 400 days, fed in time order and shuffled: the same month series,
// its visitors counted once per bucket.
TEST(StatsAggregate, SeriesDoesNotDependOnLineOrder) {
    const std::int64_t until = 1790000000;
    std::vector<AccessLine> lines;
    const char* clients[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 3000; ++i) {
        lines.push_back(line(clients[i % 5], until - 40000000 + i * 13331, 200, i));
    }
    StatsAgg ordered(0, until);
    for (const AccessLine& l : lines) ordered.add(l, {});
    std::ranges::reverse(lines);
    std::shuffle(lines.begin(), lines.begin() + 1500, std::mt19937(7));
    StatsAgg shuffled(0, until);
    for (const AccessLine& l : lines) shuffled.add(l, {});

    EXPECT_EQ(ordered.seriesWidth(0, until).name, "month");
    auto a = ordered.series(0, until);
    auto b = shuffled.series(0, until);
    ASSERT_EQ(a.size(), b.size());
    std::int64_t hits = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].t % 2592000, 0);
        EXPECT_EQ(a[i].t, b[i].t);
        EXPECT_EQ(a[i].hits, b[i].hits);
        EXPECT_EQ(a[i].bytes, b[i].bytes);
        EXPECT_EQ(a[i].visitors, b[i].visitors);
        EXPECT_LE(a[i].visitors, 5);
        hits += a[i].hits;
    }
    EXPECT_EQ(hits, 3000);
}

TEST(StatsAggregate, WindowsGiveTheirBucketsAndAtMost2001Points) {
    StatsAgg agg(1000000, 1000000 + 10800);
    agg.add(line("a", 1000000 + 10800, 200, 1), {});
    std::vector<SeriesPoint> series = agg.series(1000000, 1000000 + 10800);
    EXPECT_EQ(agg.seriesWidth(1000000, 1000000 + 10800).name, "5min");
    ASSERT_EQ(series.size(), 37u);  // both ends' buckets included
    EXPECT_EQ(series.front().t, 999900);
    EXPECT_EQ(series.back().hits, 1);
    EXPECT_EQ(agg.seriesWidth(1000000, 1000000 + 10801).name, "hour");

    // A window from the year 1 to far in the future stops at 2001 monthly points.
    StatsAgg wide(1, std::numeric_limits<std::int64_t>::max());
    wide.add(line("a", 5, 200, 1), {});
    EXPECT_EQ(wide.series(1, std::numeric_limits<std::int64_t>::max()).size(), 2001u);
}

// Runs of repeats, ids seen again long after, and merges of sets with overlapping ids: the count
// is that of a plain set after every step.
TEST(VisitorSet, CountsDistinctIdsLikeAPlainSet) {
    std::mt19937 random(7);
    std::vector<VisitorSet> sets(3);
    std::vector<std::set<std::uint32_t>> expected(3);
    for (int step = 0; step < 20000; ++step) {
        size_t which = random() % 3;
        std::uint32_t id = random() % (step < 10000 ? 50 : 5000);
        for (unsigned repeat = 1 + random() % 3; repeat-- > 0;) sets[which].insert(id);
        expected[which].insert(id);
        if (step % 997 == 0) {
            sets[0].insertAll(sets[which]);
            expected[0].insert(expected[which].begin(), expected[which].end());
        }
        if (step % 101 == 0) {
            ASSERT_EQ(sets[which].size(), expected[which].size()) << step;
        }
    }
    for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(sets[i].size(), expected[i].size());
}

}  // namespace
}  // namespace tamrel::sitetools
