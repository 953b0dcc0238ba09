#include "core/lock/shared_run.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// Callers that arrive while a run is under way share the next run, and none of them gets the
// result of the run that was already under way when it called.
TEST(SharedRun, CallersArrivingDuringARunShareTheNextOne) {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    SharedRun<int> shared([&] {
        const int run = ++runs;
        if (run == 1) release.wait(false);
        return run;
    });
    int first = 0;
    std::thread leader([&] { first = shared.run(); });
    while (runs.load() == 0) std::this_thread::yield();

    constexpr std::size_t callers = 8;
    std::vector<int> results(callers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] { results[i] = shared.run(); });
    }
    while (shared.waiting() < callers) std::this_thread::yield();
    release = true;
    release.notify_all();
    leader.join();
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(first, 1);
    EXPECT_EQ(runs.load(), 2) << "the eight waiting callers share one run";
    for (int result : results) EXPECT_EQ(result, 2);
    EXPECT_EQ(shared.run(), 3) << "a caller arriving when nothing runs starts a run at once";
}

TEST(SharedRun, AFailedRunReachesItsCallerAndTheNextCallRunsAgain) {
    int runs = 0;
    SharedRun<int> shared([&] {
        if (++runs == 1) throw std::runtime_error("manager unreachable");
        return runs;
    });
    EXPECT_THROW(shared.run(), std::runtime_error);
    EXPECT_EQ(shared.run(), 2);
}

}  // namespace
}  // namespace tamrel
