/*
 * Measures CPU usage in the background and keeps the latest figure in one process-wide cache.
 * startCPUSampler fills it once and then hands the work to a thread; the readers take a shared
 * lock and copy a value out.
 */
#include "hostadmin/metrics/cpu_sampler.hpp"

#include <mutex>
#include <shared_mutex>

#include "core/background/background_threads.hpp"

namespace tamrel::hostadmin {

namespace {

// The sampler is its only writer and holds the write lock for the store alone.
struct CPUUsageCache {
    std::shared_mutex lock;
    double usagePct = 0;
    std::uint64_t samples = 0;
};

CPUUsageCache& cpuUsageCache() {
    static CPUUsageCache cache;
    return cache;
}

void sampleInto(CPUUsageCache& cache, std::stop_token stop, const CPUSampling& sampling) {
    // Measured before the lock is taken, so readers never wait out the sampling window.
    auto usage = cpuUsage(stop, sampling);
    if (!usage) return;
    std::unique_lock write(cache.lock);
    cache.usagePct = *usage;
    ++cache.samples;
}

}  // namespace

double cachedCPUUsage() {
    CPUUsageCache& cache = cpuUsageCache();
    std::shared_lock read(cache.lock);
    return cache.usagePct;
}

std::uint64_t storedCPUSamples() {
    CPUUsageCache& cache = cpuUsageCache();
    std::shared_lock read(cache.lock);
    return cache.samples;
}

Result<double> cpuUsage(std::stop_token stop, const CPUSampling& sampling) {
    auto first = sampling.read();
    if (!first) return std::unexpected(first.error());
    // pause returns false when a stop was requested, which here drops the half-finished sample.
    if (!background::pause(stop, sampling.window)) {
        return fail("cpu usage: cancelled", ErrorCode::cancelled);
    }
    auto second = sampling.read();
    if (!second) return std::unexpected(second.error());
    return cpuUsageBetween(*first, *second);
}

void startCPUSampler(const CPUSampling& sampling) {
    CPUUsageCache& cache = cpuUsageCache();
    // The empty stop token cannot be triggered, so the caller waits the full window, 500 ms by
    // default.
    sampleInto(cache, {}, sampling);
    // The cache is static and may be captured by reference; sampling is copied because the default
    // argument is a temporary.
    background::start("cpu-sampler", [&cache, sampling](std::stop_token stop) {
        while (background::pause(stop, sampling.interval)) sampleInto(cache, stop, sampling);
    });
}

}  // namespace tamrel::hostadmin
