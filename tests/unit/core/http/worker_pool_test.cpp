#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <semaphore>

#include "core/http/worker_pool.hpp"

namespace tamrel::http {
namespace {

// With every worker busy, jobs wait up to the queue's length; the next one is refused, and the
// waiting ones run once the workers are free.
TEST(WorkerPool, BoundedQueueRefusesBeyondItAndRunsWhatItTook) {
    std::binary_semaphore release(0);
    std::latch busy(2);
    std::atomic<int> ran = 0;
    {
        WorkerPool pool(2, 3);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(pool.trySubmit([&] {
                busy.count_down();
                release.acquire();
                release.release();
                ++ran;
            }));
        }
        busy.wait();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.trySubmit([&] { ++ran; })) << i;
        EXPECT_FALSE(pool.trySubmit([&] { ++ran; }));
        release.release();
    }  // the destructor waits for every job taken
    EXPECT_EQ(ran, 5);
}

// Strangers' jobs take at most half the workers; a panel's job finds one of the other half and
// runs at once, and the strangers' waiting jobs run once their own running ones end.
TEST(WorkerPool, StrangersNeverTakeThePanelsHalf) {
    std::counting_semaphore<8> release(0);
    std::latch strangersBusy(2);
    std::atomic<int> strangersRan = 0;
    {
        WorkerPool pool(4, 8);
        auto stranger = [&] {
            strangersBusy.count_down();
            release.acquire();
            ++strangersRan;
        };
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.trySubmit(stranger, Share::stranger));
        strangersBusy.wait();
        // Two workers are free, but not for strangers: these wait.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(pool.trySubmit([&] { ++strangersRan; }, Share::stranger));
        }
        for (int i = 0; i < 2; ++i) {
            std::latch ran(1);
            ASSERT_TRUE(pool.trySubmit([&] { ran.count_down(); }, Share::panel));
            ran.wait();  // would hang were the panel's job queued behind the strangers'
        }
        EXPECT_EQ(strangersRan, 0);
        release.release(2);
    }
    EXPECT_EQ(strangersRan, 5);
}

}  // namespace
}  // namespace tamrel::http
