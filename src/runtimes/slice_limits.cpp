/*
 * Converts the resource limits of a slice from and to JSON, fills in defaults and checks upper
 * bounds. EnsureCustomerSlice validates the limits as they were given and applies the defaults
 * afterwards. The JSON keys stand in bindFields, toJson and the bounds table, and must stay the
 * same in all three for answers and error texts to match the request.
 */
#include "runtimes/slice_limits.hpp"

#include <fmt/format.h>

namespace tamrel {

namespace {

// Upper bounds: 1 EiB of memory or bandwidth (in MiB), a thousand CPUs, the kernel's highest
// process-id limit, and IOPS far above any device.
constexpr std::int64_t maxMiB = std::int64_t{1} << 40;
constexpr std::int64_t maxCPUQuotaPct = 100000;
constexpr std::int64_t maxTasks = std::int64_t{1} << 22;
constexpr std::int64_t maxIOPS = std::int64_t{1} << 40;

}  // namespace

void SliceLimits::bindFields(JsonBinder& b) {
    b.optional("memory_max_mb", memoryMaxMB)
        .optional("cpu_quota_pct", cpuQuotaPct)
        .optional("tasks_max", tasksMax)
        .optional("io_read_mbps", ioReadMBps)
        .optional("io_write_mbps", ioWriteMBps)
        .optional("io_read_iops", ioReadIOPS)
        .optional("io_write_iops", ioWriteIOPS);
}

Json SliceLimits::toJson() const {
    Json j = Json::object();
    j["memory_max_mb"] = memoryMaxMB;
    j["cpu_quota_pct"] = cpuQuotaPct;
    j["tasks_max"] = tasksMax;
    j["io_read_mbps"] = ioReadMBps;
    j["io_write_mbps"] = ioWriteMBps;
    j["io_read_iops"] = ioReadIOPS;
    j["io_write_iops"] = ioWriteIOPS;
    return j;
}

// Zero and negative values both count as unset. The four I/O limits have no default and pass
// through unchanged.
SliceLimits withSliceDefaults(SliceLimits limits) {
    if (limits.memoryMaxMB <= 0) limits.memoryMaxMB = defaultSliceMemoryMB;
    if (limits.cpuQuotaPct <= 0) limits.cpuQuotaPct = defaultSliceCPUQuotaPct;
    if (limits.tasksMax <= 0) limits.tasksMax = defaultSliceTasksMax;
    return limits;
}

// Only upper bounds are checked, and a value equal to its bound passes. The first excess in table
// order is reported: tasks_max 5000000 gives "invalid tasks_max: 5000000 exceeds 4194304", as 1 <<
// 22 is 4194304.
Result<void> validateSliceLimits(const SliceLimits& limits) {
    struct Bound {
        const char* key;
        std::int64_t value;
        std::int64_t max;
    };
    const Bound bounds[] = {
        {"memory_max_mb", limits.memoryMaxMB, maxMiB},
        {"cpu_quota_pct", limits.cpuQuotaPct, maxCPUQuotaPct},
        {"tasks_max", limits.tasksMax, maxTasks},
        {"io_read_mbps", limits.ioReadMBps, maxMiB},
        {"io_write_mbps", limits.ioWriteMBps, maxMiB},
        {"io_read_iops", limits.ioReadIOPS, maxIOPS},
        {"io_write_iops", limits.ioWriteIOPS, maxIOPS},
    };
    for (const Bound& b : bounds) {
        if (b.value > b.max) {
            return fail(fmt::format("invalid {}: {} exceeds {}", b.key, b.value, b.max),
                        ErrorCode::invalidInput);
        }
    }
    return {};
}

}  // namespace tamrel
