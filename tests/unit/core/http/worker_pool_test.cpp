#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tamrel::http
