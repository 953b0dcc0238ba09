/*
 * Answers the metrics route with one JSON snapshot of the host. The handler passes the request's
 * stop token to collectMetrics, which asks each reader in turn and fills one SystemMetrics. The
 * fields() tuples of the structs give toJson the key names. Nothing is kept here between requests.
 */
#include <time.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/host/cpu_cores.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/rfc3339.hpp"
#include "hostadmin/metrics/cpu_sampler.hpp"
#include "hostadmin/metrics/host_readings.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct CPUMetrics {
    double UsagePct = 0;
    int Cores = 1;
    static constexpr auto fields() {
        return std::tuple{field("usage_pct", &CPUMetrics::UsagePct),
                          field("cores", &CPUMetrics::Cores)};
    }
};

struct SystemMetrics {
    std::string CollectedAt;
    CPUMetrics CPU;
    MemMetrics Memory;
    // Null when df failed or listed nothing.
    Json Disk;
    LoadMetrics Load;
    std::int64_t Uptime = 0;
    static constexpr auto fields() {
        using R = SystemMetrics;
        return std::tuple{field("collected_at", &R::CollectedAt),
                          field("cpu", &R::CPU),
                          field("memory", &R::Memory),
                          field("disk", &R::Disk),
                          field("load", &R::Load),
                          field("uptime_seconds", &R::Uptime)};
    }
};

// Each source that cannot be read leaves its part zero (memory, load) or null (disk), logged
// under its own message; the route itself never fails.
SystemMetrics collectMetrics(std::stop_token stop) {
    // Wall-clock time, because it is printed as a date. It is taken before the readings, so
    // collected_at marks their start.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Members not named here start from their own defaults: Disk null, Uptime 0, Memory and Load
    // value-initialised. The steps below overwrite only what could be read.
    SystemMetrics metrics{.CollectedAt = text::rfc3339Local(now),
                          .CPU = {.UsagePct = cachedCPUUsage(), .Cores = host::cpuCores()}};
    if (auto mem = readMemInfo()) {
        metrics.Memory = *mem;
    } else {
        logWarn("failed to read meminfo", {{"error", mem.error()}});
    }
    // The only reading that gets the stop token. An empty list is no error and is not logged; Disk
    // then stays null, so the answer holds null or a filled array, never [].
    if (auto disks = readDiskUsage(stop); !disks) {
        logWarn("failed to read disk usage", {{"error", disks.error()}});
    } else if (!disks->empty()) {
        metrics.Disk = Json::array();
        for (const DiskMetric& disk : *disks) metrics.Disk.push_back(toJson(disk));
    }
    if (auto load = readLoadAvg()) {
        metrics.Load = *load;
    } else {
        logWarn("failed to read loadavg", {{"error", load.error()}});
    }
    // A plain value with no error to test, so nothing is logged here for it.
    metrics.Uptime = readUptime();
    return metrics;
}

}  // namespace

void SystemHandler::Metrics(http::Context& ctx) const {
    ctx.envelope(200, toJson(collectMetrics(ctx.stopToken())), nullptr, "OK");
}

}  // namespace tamrel::hostadmin
