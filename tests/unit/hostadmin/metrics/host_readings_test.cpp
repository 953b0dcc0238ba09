/*
 * Checks the functions that turn the text of /proc files and of df into CPU, memory, disk, load
 * and uptime figures. Each gets its input as a string, so odd or broken content can be tried
 * without a host that produces it. A value that does not parse mostly becomes 0, while a CPU or
 * load line with too few fields is an error.
 */
#include "hostadmin/metrics/host_readings.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::hostadmin {
namespace {

// The label counts as a field, so "cpu" with six numbers has seven and is refused. Per-core lines
// such as cpu0 are passed over, and the first aggregate line decides, not the shorter one at the
// end.
TEST(CPUReading, TakesTheAggregateLineAndNeedsEightFields) {
    auto reading = cpuReadingOf(
        "cpu0 9 9 9 9 9 9 9 9\ncpu  100 5 50 800 20 3 x 7 0 0\nintr 1\ncpu 1 1 1 1 1 1 1\n");
    ASSERT_TRUE(reading) << reading.error().text();
    EXPECT_EQ(reading->user, 100);
    EXPECT_EQ(reading->idle, 800);
    EXPECT_EQ(reading->iowait, 20);
    EXPECT_EQ(reading->softirq, 0);  // "x" does not parse; steal and guest are not read

    auto seven = cpuReadingOf("cpu  1 2 3 4 5 6\n");
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error().text(), "unexpected /proc/stat format");
    auto none = cpuReadingOf("cpu0 1 2 3 4 5 6 7 8\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "cpu line not found in /proc/stat");
}

TEST(CPUReading, UsageIsTheShareNotIdleAndZeroForEqualTotals) {
    const CPUReading first{.user = 100, .system = 50, .idle = 800, .iowait = 50};
    CPUReading second = first;
    // Equal readings have a total difference of 0, which must not be used as a divisor.
    EXPECT_EQ(cpuUsageBetween(first, second), 0);
    second.user += 30;
    second.idle += 60;
    second.iowait += 10;
    // The total grows by 30 + 60 + 10 = 100. Waiting for I/O counts as idle, so only the 30 are
    // usage.
    EXPECT_DOUBLE_EQ(cpuUsageBetween(first, second), 30.0 / 100 * 100);
}

TEST(MemMetrics, CachedCountsReclaimableAndUsedNeverGoesBelowZero) {
    // Used is total minus free, buffers and cached: 1000 - 200 - 100 - (300 + 50) = 350 kB, or 35
    // %. The kB values are multiplied by 1024.
    MemMetrics mem = memMetricsOf(
        "MemTotal:       1000 kB\nMemFree:         200 kB\nBuffers:          100 kB\n"
        "Cached:           300 kB\nSReclaimable:      50 kB\nbroken\nHugePages_Total: x\n");
    EXPECT_EQ(mem.Total, 1024000);
    EXPECT_EQ(mem.Cached, 350 * 1024);
    EXPECT_EQ(mem.Used, 350 * 1024);
    EXPECT_DOUBLE_EQ(mem.UsagePct, 35);

    // Missing lines count as 0, so used is 1000 - 200 - 300 = 500 kB.
    mem = memMetricsOf("MemTotal: 1000 kB\nMemFree: 200 kB\nCached: 300 kB\n");
    EXPECT_EQ(mem.Cached, 300 * 1024);
    EXPECT_EQ(mem.Used, 500 * 1024);

    // The parts add up to 1100 kB of 1000, so the difference of -100 is raised to 0.
    mem = memMetricsOf("MemTotal: 1000 kB\nMemFree: 600 kB\nBuffers: 300 kB\nCached: 200 kB\n");
    EXPECT_EQ(mem.Used, 0);
    EXPECT_EQ(mem.UsagePct, 0);
    EXPECT_EQ(memMetricsOf("").UsagePct, 0);
}

TEST(DiskMetrics, SkipTheTitleAndShortLinesInDfOrder) {
    auto disks = diskMetricsOf(
        "Filesystem     Mounted on        1B-blocks        Used       Avail\n"
        "/dev/sda1      /             1000         250         750\n"
        "short line\n"
        "/dev/sdb1      /srv          0            x           0\n");
    ASSERT_EQ(disks.size(), 2U);
    EXPECT_EQ(toJson(disks[0]), Json({{"device", "/dev/sda1"},
                                      {"mount_point", "/"},
                                      {"total_bytes", 1000},
                                      {"used_bytes", 250},
                                      {"free_bytes", 750},
                                      {"usage_pct", 25.0}}));
    EXPECT_EQ(disks[1].MountPoint, "/srv");
    // The "x" in the used column becomes 0 and the row is kept.
    EXPECT_EQ(disks[1].Used, 0);
    // A file system of size 0 gets 0 %, not a division by zero.
    EXPECT_EQ(disks[1].UsagePct, 0);
    EXPECT_TRUE(diskMetricsOf("Filesystem Mounted on 1B-blocks Used Avail\n").empty());
}

TEST(LoadAndUptime, ReadTheirFirstFields) {
    // Three fields are enough even if one does not parse; the shorter line below is an error.
    auto load = loadMetricsOf("0.52 1.05 x 2/345 6789\n");
    ASSERT_TRUE(load);
    EXPECT_DOUBLE_EQ(load->Load1, 0.52);
    EXPECT_DOUBLE_EQ(load->Load5, 1.05);
    EXPECT_EQ(load->Load15, 0);
    auto shortLoad = loadMetricsOf("0.52 1.05\n");
    ASSERT_FALSE(shortLoad);
    EXPECT_EQ(shortLoad.error().text(), "unexpected /proc/loadavg format");

    // The fraction is cut off, not rounded.
    EXPECT_EQ(uptimeOf("12345.99 54321.00\n"), 12345);
    EXPECT_EQ(uptimeOf(""), 0);
    EXPECT_EQ(uptimeOf("soon"), 0);
}

}  // namespace
}  // namespace tamrel::hostadmin
