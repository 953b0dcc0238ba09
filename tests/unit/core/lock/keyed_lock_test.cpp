/*
 * Checks locks taken by key: several keys at once without waiting, one key with an unbounded wait,
 * and one key with a deadline and a stop token. Holding a guard keeps its keys taken, and
 * destroying it frees them, so the tests steer contention through the lifetime of an optional
 * guard.
 */
#include "core/lock/keyed_lock.hpp"

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(KeyedLocks, TakesAllKeysOrNone) {
    KeyedLocks locks;
    auto first = locks.tryLock({"kim", "kim.test"});
    ASSERT_TRUE(first);
    EXPECT_FALSE(locks.tryLock({"other", "kim.test"}));
    // The refused call took nothing: "other" is still free.
    EXPECT_TRUE(locks.tryLock({"other"}));
    EXPECT_TRUE(locks.tryLock({"ann", "ann"})) << "a key named twice is one key";
}

TEST(KeyedLocks, GuardReleasesAndWakesAWaiter) {
    KeyedLocks locks;
    // Kept in an optional so that reset() can release the key in mid-test.
    std::optional<KeyedLocks::Guard> held = locks.tryLock({"kim"});
    ASSERT_TRUE(held);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        KeyedLocks::Guard guard = locks.lock("kim");
        got = true;
    });
    // Holds whether or not the waiter has started yet, as the key is still held here.
    EXPECT_FALSE(got);
    held.reset();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(locks.tryLock({"kim"}));
}

TEST(KeyedLocks, BoundedWaitGivesUpAtItsDeadlineOrStop) {
    using Clock = std::chrono::steady_clock;
    KeyedLocks locks;
    std::stop_source never;
    EXPECT_TRUE(locks.lockUntil("free", Clock::now(), never.get_token()))
        << "a free key is taken even when the deadline has passed";

    std::optional<KeyedLocks::Guard> held = locks.tryLock({"kim"});
    ASSERT_TRUE(held);
    EXPECT_FALSE(
        locks.lockUntil("kim", Clock::now() + std::chrono::milliseconds(50), never.get_token()));

    // With a deadline an hour away, only the stop request can end this wait in reasonable time.
    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(locks.lockUntil("kim", Clock::now() + std::chrono::hours(1), stop.get_token()));
    stopper.join();

    std::thread releaser([&] { held.reset(); });
    auto waited = locks.lockUntil("kim", Clock::now() + std::chrono::hours(1), never.get_token());
    releaser.join();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(locks.tryLock({"kim"})) << "the waiter holds the key now";
}

}  // namespace
}  // namespace tamrel
