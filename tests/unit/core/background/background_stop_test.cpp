#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/background/background_threads.hpp"

namespace tamrel::background {
namespace {

using namespace std::chrono_literals;

// A stop with a deadline joins the work that honours its stop token and names, without waiting
// for it, the work that does not: the process's own stop must end even then.
TEST(BackgroundStop, JoinsWorkThatStopsAndNamesWorkThatMissesTheDeadline) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stubbornEnded;
    start("obedient", [](std::stop_token stop) { (void)pause(stop, 1h); });
    start("stubborn", [released, &stubbornEnded](std::stop_token) {
        released.wait();
        stubbornEnded.set_value();
    });

    std::vector<std::string> left = stopAll(std::chrono::steady_clock::now() + 2s);

    // Work other tests of this process left running may be named too.
    EXPECT_THAT(left, ::testing::Contains("stubborn"));
    EXPECT_THAT(left, ::testing::Not(::testing::Contains("obedient")));
    EXPECT_TRUE(running().empty());
    release.set_value();
    stubbornEnded.get_future().wait();
}

TEST(BackgroundStop, WithoutDeadlineWaitsForEveryPieceOfWork) {
    std::promise<void> started;
    std::atomic<bool> ended = false;
    start("slow to stop", [&](std::stop_token stop) {
        started.set_value();
        (void)pause(stop, 1h);
        ended = true;
    });
    started.get_future().wait();

    EXPECT_TRUE(stopAll().empty());
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tamrel::background
