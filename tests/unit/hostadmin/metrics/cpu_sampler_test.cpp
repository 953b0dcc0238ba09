/*
 * Drives the CPU sampler with prepared readings instead of /proc/stat. The sampler thread takes
 * readings from a shared queue while the test watches the stored sample count and the cached
 * usage. The second test calls the measurement directly with a stop already requested.
 */
#include "hostadmin/metrics/cpu_sampler.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/background/background_threads.hpp"
#include "core/wait/wait_until.hpp"

namespace tamrel::hostadmin {
namespace {

using namespace std::chrono_literals;

// Readings handed out in order; once they run out, every reading fails.
struct ReadingQueue {
    // Guards left, which the sampler thread pops while the test thread checks whether it is empty.
    std::mutex mutex;
    std::deque<Result<CPUReading>> left;

    Result<CPUReading> next() {
        std::lock_guard lock(mutex);
        if (left.empty()) return fail("unexpected /proc/stat format");
        Result<CPUReading> front = std::move(left.front());
        left.pop_front();
        return front;
    }
};

CPUReading busyFor(std::int64_t busy, std::int64_t idle) {
    return {.user = busy, .idle = idle};
}

TEST(CPUSampler, KeepsTheLastGoodFigureThroughAFailedSampleAndStops) {
    auto queue = std::make_shared<ReadingQueue>();
    // A sample needs two readings: 25 busy of 100 gives 25 %, and 90 busy of 100 gives 90 %. The
    // failed reading ends its sample at once, so the following two still form a pair.
    queue->left = {busyFor(0, 0), busyFor(25, 75),         // 25 %
                   fail("unexpected /proc/stat format"),   // no figure
                   busyFor(100, 100), busyFor(190, 110)};  // 90 %
    // Only differences from this count are compared, so samples stored earlier in the process do
    // no harm.
    const std::uint64_t before = storedCPUSamples();

    // The first sample is taken before the start returns.
    startCPUSampler({.read = [queue] { return queue->next(); }, .window = 1ms, .interval = 1ms});
    EXPECT_EQ(storedCPUSamples(), before + 1);
    EXPECT_DOUBLE_EQ(cachedCPUUsage(), 25);
    EXPECT_EQ(background::running(), std::vector<std::string>{"cpu-sampler"});

    ASSERT_TRUE(wait::until(10s, [&] { return storedCPUSamples() == before + 2; }));
    EXPECT_DOUBLE_EQ(cachedCPUUsage(), 90);
    // Every later reading fails: the figure stays.
    ASSERT_TRUE(wait::until(10s, [&] {
        std::lock_guard lock(queue->mutex);
        return queue->left.empty();
    }));
    // Stopping comes before the last checks, so no sample can still change the figures.
    background::stopAll();
    EXPECT_TRUE(background::running().empty());
    EXPECT_EQ(storedCPUSamples(), before + 2);
    EXPECT_DOUBLE_EQ(cachedCPUUsage(), 90);
}

TEST(CPUSampler, AStopEndsTheWindowEarly) {
    std::stop_source stop;
    stop.request_stop();
    // With a window of one hour, the test would hang if the wait ignored the stop.
    auto usage =
        cpuUsage(stop.get_token(), {.read = [] { return Result<CPUReading>(); }, .window = 1h});
    ASSERT_FALSE(usage);
    EXPECT_TRUE(errorIs(usage.error(), ErrorCode::cancelled));
}

}  // namespace
}  // namespace tamrel::hostadmin
