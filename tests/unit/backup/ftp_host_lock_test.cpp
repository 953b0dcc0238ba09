/*
 * Checks that connections to one FTP host are handed out one at a time within the process, while
 * other hosts stay independent. A caller gets a slot object that frees the host when released or
 * destroyed, or an error once its wait bound passes or a stop is requested. Threads provide the
 * competing callers.
 */
#include "backup/ftp_host_lock.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;

TEST(AcquireFTPHostLock, OneHolderPerHost) {
    auto first = acquireFTPHostLock({}, "ftp1.example.test");
    ASSERT_TRUE(first);
    // The returned slot is a temporary, so it is freed again at the end of this statement.
    EXPECT_TRUE(acquireFTPHostLock({}, "ftp2.example.test", 0ms)) << "another host is free";
    EXPECT_TRUE(acquireFTPHostLock({}, "", 0ms)) << "an empty host takes no slot";
    EXPECT_TRUE(acquireFTPHostLock({}, "", 0ms));

    // The second holder runs once the first is done.
    std::atomic<bool> secondHolds{false};
    std::thread second([&] {
        // The long bound leaves the release below as the way this wait ends; the slot is freed
        // when the lambda returns.
        auto slot = acquireFTPHostLock({}, "ftp1.example.test", 1h);
        secondHolds = slot.has_value();
    });
    // A third whose bound passes gives up; the holder keeps the slot.
    auto third = acquireFTPHostLock({}, "ftp1.example.test", 100ms);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().text(),
              "ftp host \"ftp1.example.test\" busy: waited 100ms for a free connection slot");
    // Holds even if the thread has not started yet, because the first slot is still taken.
    EXPECT_FALSE(secondHolds);
    first->release();
    second.join();
    EXPECT_TRUE(secondHolds);
    EXPECT_TRUE(acquireFTPHostLock({}, "ftp1.example.test", 0ms)) << "the second released it";
}

TEST(AcquireFTPHostLock, StopEndsTheWait) {
    auto holder = acquireFTPHostLock({}, "ftp3.example.test");
    ASSERT_TRUE(holder);
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    // The stop may arrive before or during the wait, and both must give the same error.
    auto waiter = acquireFTPHostLock(stop.get_token(), "ftp3.example.test", 1h);
    stopper.join();
    ASSERT_FALSE(waiter);
    EXPECT_EQ(waiter.error().text(), "cancelled");
}

TEST(AcquireFTPHostLock, HostIsQuotedInTheBusyText) {
    auto holder = acquireFTPHostLock({}, "ftp\"4\n");
    ASSERT_TRUE(holder);
    auto waiter = acquireFTPHostLock({}, "ftp\"4\n", 1ms);
    ASSERT_FALSE(waiter);
    EXPECT_EQ(waiter.error().text(),
              "ftp host \"ftp\\\"4\\n\" busy: waited 1ms for a free connection slot");
}

}  // namespace
}  // namespace tamrel::backup
