/*
 * Checks locks taken by name: a set of keys is acquired whole or not at all, and destroying the
 * guard frees them and lets a blocked caller continue.
 */
#include "core/lock/keyed_lock.hpp"

#include <atomic>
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
    std::optional<KeyedLocks::Guard> held = locks.tryLock({"kim"});
    ASSERT_TRUE(held);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        KeyedLocks::Guard guard = locks.lock("kim");
        got = true;
    });
    // Holds whichever thread runs first, because the waiter cannot get past lock() while held
    // still has the key.
    EXPECT_FALSE(got);
    held.reset();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(locks.tryLock({"kim"}));
}

}  // namespace
}  // namespace tamrel
