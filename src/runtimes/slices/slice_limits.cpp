/*
 * Fills in default slice limits and refuses limits that are too large; the two functions are
 * independent, and validation looks only at upper bounds, so it can run before or after the
 * defaults are set.
 */
#include "runtimes/slices/slice_limits.hpp"

#include <fmt/format.h>

namespace tamrel::runtimes {

namespace {

// Upper bounds: 1 EiB of memory or bandwidth (in MiB), a thousand CPUs, the kernel's highest
// process-id limit, and IOPS far above any device.
constexpr std::int64_t maxMiB = std::int64_t{1} << 40;
// 100 percent is one CPU, so 100000 percent is a thousand.
constexpr std::int64_t maxCPUQuotaPct = 100000;
// This comes to 4194304 tasks.
constexpr std::int64_t maxTasks = std::int64_t{1} << 22;
constexpr std::int64_t maxIOPS = std::int64_t{1} << 40;

}  // namespace

SliceLimits withSliceDefaults(SliceLimits limits) {
    // IO limits are not touched here, because for them zero means no limit line at all.
    if (limits.memoryMaxMB <= 0) limits.memoryMaxMB = defaultSliceMemoryMB;
    if (limits.cpuQuotaPct <= 0) limits.cpuQuotaPct = defaultSliceCPUQuotaPct;
    if (limits.tasksMax <= 0) limits.tasksMax = defaultSliceTasksMax;
    return limits;
}

Result<void> validateSliceLimits(const SliceLimits& limits) {
    struct Bound {
        std::int64_t SliceLimits::*member;
        std::int64_t max;
    };
    // A new field in SliceLimits needs a row here, or it passes unchecked.
    const Bound bounds[] = {
        {&SliceLimits::memoryMaxMB, maxMiB},  {&SliceLimits::cpuQuotaPct, maxCPUQuotaPct},
        {&SliceLimits::tasksMax, maxTasks},   {&SliceLimits::ioReadMBps, maxMiB},
        {&SliceLimits::ioWriteMBps, maxMiB},  {&SliceLimits::ioReadIOPS, maxIOPS},
        {&SliceLimits::ioWriteIOPS, maxIOPS},
    };
    for (const Bound& b : bounds) {
        // The bound itself is allowed. The first excess ends the check: a quota of 200000 gives
        // "invalid cpu_quota_pct: 200000 exceeds 100000".
        if (limits.*b.member > b.max) {
            return fail(fmt::format("invalid {}: {} exceeds {}", fieldKey(b.member),
                                    limits.*b.member, b.max),
                        ErrorCode::invalidInput);
        }
    }
    return {};
}

}  // namespace tamrel::runtimes
