#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"
#include "runtimes/slices/slice_limits.hpp"

namespace tamrel::runtimes {

// The readings of one customer slice's cgroup files, with the limits from the limits cache.
struct SliceMetrics {
    std::string username;
    bool available = false;
    std::int64_t memoryMaxMB = 0;
    double memoryCurrentMB = 0;
    double memoryPercent = 0;
    std::int64_t cpuUsageUsec = 0;
    std::int64_t cpuQuotaPct = 0;
    std::int64_t tasksCurrent = 0;
    std::int64_t tasksMax = 0;
    double ioReadMB = 0;
    double ioWriteMB = 0;
    std::int64_t cpuThrottledUsec = 0;
    std::int64_t memoryEventsTotal = 0;
    bool cpuThrottled = false;
    bool memoryThrottled = false;

    static constexpr auto fields() {
        return std::tuple{
            field("username", &SliceMetrics::username),
            field("available", &SliceMetrics::available),
            field("memory_max_mb", &SliceMetrics::memoryMaxMB),
            field("memory_current_mb", &SliceMetrics::memoryCurrentMB),
            field("memory_percent", &SliceMetrics::memoryPercent),
            field("cpu_usage_usec", &SliceMetrics::cpuUsageUsec),
            field("cpu_quota_pct", &SliceMetrics::cpuQuotaPct),
            field("tasks_current", &SliceMetrics::tasksCurrent),
            field("tasks_max", &SliceMetrics::tasksMax),
            field("io_read_mb", &SliceMetrics::ioReadMB),
            field("io_write_mb", &SliceMetrics::ioWriteMB),
            field("cpu_throttled_usec", &SliceMetrics::cpuThrottledUsec),
            field("memory_events_total", &SliceMetrics::memoryEventsTotal),
            field("cpu_throttled", &SliceMetrics::cpuThrottled),
            field("memory_throttled", &SliceMetrics::memoryThrottled),
        };
    }
};

// The host's cgroup v2 mount. Every reading below takes the root as a parameter only so that
// tests can point it at a fixture tree.
inline constexpr const char* cgroupRoot = "/sys/fs/cgroup";

// Parsers of the cgroup files; each leaves fields it cannot read at zero.
struct CPUStat {
    std::int64_t usageUsec = 0;
    std::int64_t throttledUsec = 0;
    bool throttled = false;  // nr_throttled above zero
};
CPUStat parseCPUStat(std::string_view text);
// Sums of rbytes= and wbytes= over every device line of "io.stat", in bytes.
std::pair<std::int64_t, std::int64_t> parseIOStat(std::string_view text);
// The sum of the "high" and "max" counters of "memory.events", and whether either is above zero.
std::pair<std::int64_t, bool> parseMemoryEvents(std::string_view text);
// A file holding one decimal integer (white space around it allowed); nullopt otherwise.
std::optional<std::int64_t> parseCgroupInteger(std::string_view text);

// The cgroup directory of the customer's slice: the first that exists of
// <root>/tamrel.slice/<slice>, <root>/user.slice/<slice> and <root>/<slice>.
std::optional<std::string> findSliceCgroupDir(std::string_view user, const std::string& root);

// One reading of the files in `dir` for `user`, with the limits of its cache entry, if any.
SliceMetrics readSliceMetricsIn(const std::string& dir, std::string_view user,
                                const std::optional<SliceLimits>& limits);

// `second` with the throttling flags taken from the change since `first`: throttled only when
// throttled_usec or the memory events rose in between.
SliceMetrics throttlingSince(const SliceMetrics& first, SliceMetrics second);

// One reading; a name the slices refuse or a slice without a cgroup directory is not available.
SliceMetrics ReadSliceMetrics(const std::string& user, const std::string& root = cgroupRoot);
// Two readings 700 ms apart, the flags from the change (only when the slice exists).
SliceMetrics ReadSliceMetricsLive(const std::string& user, const std::string& root = cgroupRoot);
// One reading of every customer slice found below tamrel.slice, user.slice and the root.
std::vector<SliceMetrics> ListAllSliceMetrics(const std::string& root = cgroupRoot);
// Two passes over all slices 700 ms apart, the flags from the change.
std::vector<SliceMetrics> ListAllSliceMetricsLive(const std::string& root = cgroupRoot);

}  // namespace tamrel::runtimes
