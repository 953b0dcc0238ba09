#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// The host's figures the metrics route reports. Each reader takes the text of its source (a
// /proc file, df's output), so every rule can be tried on a fixture; the read… functions hand it
// the host's own.

// The counters of the aggregate "cpu " line of /proc/stat that CPU usage is computed from.
struct CPUReading {
    std::int64_t user = 0;
    std::int64_t nice = 0;
    std::int64_t system = 0;
    std::int64_t idle = 0;
    std::int64_t iowait = 0;
    std::int64_t irq = 0;
    std::int64_t softirq = 0;
};

// Fields 2 to 8 of the first line beginning with "cpu " (a field that does not parse counts 0);
// "unexpected /proc/stat format" when that line has fewer than eight fields, "cpu line not found
// in /proc/stat" without one.
Result<CPUReading> cpuReadingOf(std::string_view procStat);
// cpuReadingOf of /proc/stat, whose read error is returned as it is.
Result<CPUReading> parseCPUStat();

// The share of CPU time that was not idle (idle and iowait) between two readings, in percent,
// not clamped; 0 when the totals are equal.
double cpuUsageBetween(const CPUReading& first, const CPUReading& second);

struct MemMetrics {
    std::int64_t Total = 0;
    std::int64_t Used = 0;
    std::int64_t Free = 0;
    std::int64_t Buffers = 0;
    std::int64_t Cached = 0;
    double UsagePct = 0;
    static constexpr auto fields() {
        using R = MemMetrics;
        return std::tuple{field("total_bytes", &R::Total),   field("used_bytes", &R::Used),
                          field("free_bytes", &R::Free),     field("buffers_bytes", &R::Buffers),
                          field("cached_bytes", &R::Cached), field("usage_pct", &R::UsagePct)};
    }
};

// Memory from /proc/meminfo's kB figures: Cached counts SReclaimable too, Used is what is left of
// MemTotal after MemFree, Buffers and Cached (0 when that is negative). A missing key counts 0.
MemMetrics memMetricsOf(std::string_view procMeminfo);
Result<MemMetrics> readMemInfo();

struct DiskMetric {
    std::string Device;
    std::string MountPoint;
    std::int64_t Total = 0;
    std::int64_t Used = 0;
    std::int64_t Free = 0;
    double UsagePct = 0;
    static constexpr auto fields() {
        using R = DiskMetric;
        return std::tuple{field("device", &R::Device),     field("mount_point", &R::MountPoint),
                          field("total_bytes", &R::Total), field("used_bytes", &R::Used),
                          field("free_bytes", &R::Free),   field("usage_pct", &R::UsagePct)};
    }
};

// The filesystems of df's output (source, target, size, used, avail in bytes, a title line
// first), in df's order; lines with fewer than five fields are passed over.
std::vector<DiskMetric> diskMetricsOf(std::string_view dfOutput);
// df over the real filesystems (no tmpfs, devtmpfs, squashfs or overlay); "df failed: …" when it
// fails.
Result<std::vector<DiskMetric>> readDiskUsage(std::stop_token stop);

struct LoadMetrics {
    double Load1 = 0;
    double Load5 = 0;
    double Load15 = 0;
    static constexpr auto fields() {
        using R = LoadMetrics;
        return std::tuple{field("load1", &R::Load1), field("load5", &R::Load5),
                          field("load15", &R::Load15)};
    }
};

// The first three fields of /proc/loadavg; "unexpected /proc/loadavg format" with fewer.
Result<LoadMetrics> loadMetricsOf(std::string_view procLoadavg);
Result<LoadMetrics> readLoadAvg();

// The first field of /proc/uptime in whole seconds, truncated; 0 when there is none or it does
// not parse.
std::int64_t uptimeOf(std::string_view procUptime);
// uptimeOf of /proc/uptime; 0 when it cannot be read.
std::int64_t readUptime();

}  // namespace tamrel::hostadmin
