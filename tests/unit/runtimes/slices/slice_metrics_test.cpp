// Slice metrics from cgroup v2 files: parsing, units (MiB of 1048576 bytes), the percentage of
// the cached limit, throttling from the change between two readings, and the slice listing.
#include <gtest/gtest.h>

#include "runtimes/slices/slice_metrics.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using test::TempDir;

// Each parser skips what it cannot read and still gives a result, so one bad line in a cgroup file
// never costs the other readings.
TEST(SliceMetricsParsing, CgroupFiles) {
    CPUStat cpu = parseCPUStat(
        "usage_usec 123456\nuser_usec 100000\nnr_periods 10\nnr_throttled 2\n"
        "throttled_usec 9000\n");
    EXPECT_EQ(cpu.usageUsec, 123456);
    EXPECT_EQ(cpu.throttledUsec, 9000);
    EXPECT_TRUE(cpu.throttled);
    // The unreadable usage does not make the slice throttled; with nr_throttled at 0 the flag
    // stays false.
    EXPECT_FALSE(parseCPUStat("usage_usec x\nnr_throttled 0\n").throttled);
    EXPECT_EQ(parseCPUStat("usage_usec x\n").usageUsec, 0);

    // Bytes are summed over the devices: reads are 1048576 + 1048576 = 2097152. The second
    // device's wbytes=bad adds nothing, which leaves the first one's 4096.
    EXPECT_EQ(parseIOStat("8:0 rbytes=1048576 wbytes=4096 rios=3 wios=1 dbytes=0 dios=0\n"
                          "259:0 rbytes=1048576 wbytes=bad rios=1\n"),
              (std::pair<std::int64_t, std::int64_t>{2097152, 4096}));

    // Only high and max go into the total, 3 + 2 = 5; low, oom and oom_kill are left out.
    EXPECT_EQ(parseMemoryEvents("low 7\nhigh 3\nmax 2\noom 1\noom_kill 1\n"),
              (std::pair<std::int64_t, bool>{5, true}));
    // Keys must match whole, so maxx 9 is not taken for max.
    EXPECT_EQ(parseMemoryEvents("high 0\nmax 0 extra\nmaxx 9\n"),
              (std::pair<std::int64_t, bool>{0, false}));

    EXPECT_EQ(parseCgroupInteger(" 1572864\n"), 1572864);
    // The kernel writes the word max for "no limit", which must not turn into a number.
    EXPECT_EQ(parseCgroupInteger("max\n"), std::nullopt);
}

TEST(SliceMetricsReading, UnitsAndLimits) {
    TempDir dir;
    // 1572864 is 1.5 * 1048576, so the current use is 1.5 MiB, half of the 3 MB limit passed
    // below: 50.0 percent.
    dir.write("memory.current", "1572864\n");
    dir.write("cpu.stat", "usage_usec 5000\nnr_throttled 0\nthrottled_usec 0\n");
    dir.write("pids.current", "12\n");
    // Two devices of 524288 written bytes each make 1.0 MiB, and two of 1048576 read bytes make
    // 2.0 MiB.
    dir.write("io.stat", "8:0 rbytes=1048576 wbytes=524288\n8:16 rbytes=1048576 wbytes=524288\n");
    dir.write("memory.events", "low 0\nhigh 3\nmax 2\noom 0\noom_kill 0\n");

    SliceMetrics m = readSliceMetricsIn(
        dir.path(), "web-1", SliceLimits{.memoryMaxMB = 3, .cpuQuotaPct = 50, .tasksMax = 64});
    EXPECT_EQ(
        toJson(m).dump(),
        R"({"username":"web-1","available":true,"memory_max_mb":3,"memory_current_mb":1.5,)"
        R"("memory_percent":50.0,"cpu_usage_usec":5000,"cpu_quota_pct":50,"tasks_current":12,)"
        R"("tasks_max":64,"io_read_mb":2.0,"io_write_mb":1.0,"cpu_throttled_usec":0,)"
        R"("memory_events_total":5,"cpu_throttled":false,"memory_throttled":true})");

    // Without a limit there is nothing to take a percentage of, so it stays 0 while the current
    // use is still read.
    SliceMetrics noLimits = readSliceMetricsIn(dir.path(), "web-1", std::nullopt);
    EXPECT_EQ(noLimits.memoryMaxMB, 0);
    EXPECT_EQ(noLimits.memoryPercent, 0);
    EXPECT_EQ(noLimits.memoryCurrentMB, 1.5);

    // Absent files read as 0 and the slice still counts as available; that flag does not depend on
    // the files inside.
    TempDir empty;
    SliceMetrics zeros = readSliceMetricsIn(empty.path(), "web-1", std::nullopt);
    EXPECT_TRUE(zeros.available);
    EXPECT_EQ(zeros.memoryCurrentMB, 0);
    EXPECT_EQ(zeros.tasksCurrent, 0);
}

// The counters only ever grow, so a nonzero value says nothing about now. Both flags start as true
// here to show that throttlingSince sets them anew from the difference and does not carry them
// over.
TEST(SliceMetricsReading, ThrottlingOnlyFromARise) {
    SliceMetrics first{.cpuThrottledUsec = 100,
                       .memoryEventsTotal = 5,
                       .cpuThrottled = true,
                       .memoryThrottled = true};
    SliceMetrics same = first;
    SliceMetrics after = throttlingSince(first, same);
    EXPECT_FALSE(after.cpuThrottled);
    EXPECT_FALSE(after.memoryThrottled);

    SliceMetrics rose = first;
    rose.cpuThrottledUsec = 150;
    rose.memoryEventsTotal = 6;
    after = throttlingSince(first, rose);
    EXPECT_TRUE(after.cpuThrottled);
    EXPECT_TRUE(after.memoryThrottled);
}

TEST(SliceMetricsReading, FindsAndListsEscapedSlices) {
    TempDir root;
    // systemd reads a dash in a slice name as nesting, so the dash of web-1 is stored as \x2d and
    // must be undone when listing.
    root.write(R"(tamrel.slice/tamrel-web\x2d1.slice/pids.current)", "3\n");
    root.write("tamrel.slice/tamrel-web.slice/pids.current", "4\n");
    root.write("tamrel.slice/tamrel-phpfpm@.slice/pids.current", "1\n");
    // Other parents are not searched; if this one were, web would show 99 tasks.
    root.write("user.slice/tamrel-web.slice/pids.current", "99\n");
    root.write("tamrel-zed.slice/pids.current", "5\n");
    // The listing goes by name, so this entry appears as "file" with 0 tasks.
    root.write("tamrel-file.slice", "not a directory");

    EXPECT_EQ(findSliceCgroupDir("web-1", root.path()),
              root / R"(tamrel.slice/tamrel-web\x2d1.slice)");
    EXPECT_EQ(findSliceCgroupDir("zed", root.path()), root / "tamrel-zed.slice");
    EXPECT_EQ(findSliceCgroupDir("nobody", root.path()), std::nullopt);

    std::vector<std::pair<std::string, std::int64_t>> listed;
    for (const SliceMetrics& m : ListAllSliceMetrics(root.path())) {
        listed.emplace_back(m.username, m.tasksCurrent);
    }
    // Slices under tamrel.slice come before those directly under the root, and the phpfpm@
    // template is left out.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int64_t>>{
                          {"web", 4}, {"web-1", 3}, {"file", 0}, {"zed", 5}}));

    // With no matching directory the reading is marked unavailable but keeps the name that was
    // asked for.
    SliceMetrics dotted = ReadSliceMetrics("a.b", root.path());
    EXPECT_FALSE(dotted.available);
    EXPECT_EQ(dotted.username, "a.b");

    TempDir bare;
    EXPECT_TRUE(ListAllSliceMetrics(bare.path()).empty());
}

}  // namespace
}  // namespace tamrel::runtimes
