#pragma once

#include <cstdint>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// The resource limits of one customer slice. The JSON keys serve both request bodies and the
// limits cache. Zero or negative memory, CPU and task limits mean the defaults; zero or negative
// IO limits mean no IO line.
struct SliceLimits {
    std::int64_t memoryMaxMB = 0;  // MiB
    std::int64_t cpuQuotaPct = 0;  // percent of one CPU
    std::int64_t tasksMax = 0;
    std::int64_t ioReadMBps = 0;  // MiB per second
    std::int64_t ioWriteMBps = 0;
    std::int64_t ioReadIOPS = 0;  // operations per second
    std::int64_t ioWriteIOPS = 0;

    bool operator==(const SliceLimits&) const = default;
    static constexpr auto fields() {
        return std::tuple{
            field("memory_max_mb", &SliceLimits::memoryMaxMB),
            field("cpu_quota_pct", &SliceLimits::cpuQuotaPct),
            field("tasks_max", &SliceLimits::tasksMax),
            field("io_read_mbps", &SliceLimits::ioReadMBps),
            field("io_write_mbps", &SliceLimits::ioWriteMBps),
            field("io_read_iops", &SliceLimits::ioReadIOPS),
            field("io_write_iops", &SliceLimits::ioWriteIOPS),
        };
    }
};

inline constexpr std::int64_t defaultSliceMemoryMB = 2048;
inline constexpr std::int64_t defaultSliceCPUQuotaPct = 100;
inline constexpr std::int64_t defaultSliceTasksMax = 1024;

// `limits` with the defaults in place of zero or negative memory, CPU and task limits; the IO
// limits unchanged.
SliceLimits withSliceDefaults(SliceLimits limits);

// Refuses limits the unit could not carry: a value so large that systemd would refuse it or
// that overflows once turned into bytes, as "invalid <json key>: N exceeds M"
// (ErrorCode::invalidInput). Zero and negative values pass: they mean the default or no line.
Result<void> validateSliceLimits(const SliceLimits& limits);

}  // namespace tamrel::runtimes
