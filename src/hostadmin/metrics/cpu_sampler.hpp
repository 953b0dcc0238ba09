#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "core/error/error.hpp"
#include "hostadmin/metrics/host_readings.hpp"

namespace tamrel::hostadmin {

// The latest CPU usage percentage the sampler measured; 0 until its first good sample. The
// metrics route only reads it, so a request never waits for a sampling window.
double cachedCPUUsage();

// How many samples the sampler has stored since the process started.
std::uint64_t storedCPUSamples();

struct CPUSampling {
    // Where the readings come from: the host's /proc/stat.
    std::function<Result<CPUReading>()> read = parseCPUStat;
    std::chrono::milliseconds window{500};
    // The pause before each further sample.
    std::chrono::milliseconds interval{5000};
};

// Takes the first sample at once, in the caller's thread, then starts the sampler as the
// background thread "cpu-sampler": a pause of `interval`, a sample, and so on until it is asked
// to stop. A good sample replaces the cached figure; a failed one leaves it as it was, silently.
void startCPUSampler(const CPUSampling& sampling = {});

// The usage over one window of `sampling`: a reading, a pause and a second reading. A failed
// reading is returned; a stop during the pause gives ErrorCode::cancelled.
Result<double> cpuUsage(std::stop_token stop, const CPUSampling& sampling = {});

}  // namespace tamrel::hostadmin
