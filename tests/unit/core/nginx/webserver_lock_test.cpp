#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/nginx/webserver_lock.hpp"
#include "core/wait/wait_until.hpp"

namespace tamrel {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A change lined up for a shared take-up releases the lock after its write and asks for it again
// to lead the take-up: the changes already waiting to write must get in first, so that they join
// its batch.
TEST(WebserverLock, ServesChangesInTheOrderTheyAskedEvenBeforeItsLastHolderAsksAgain) {
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& who) {
        std::lock_guard lock(orderMutex);
        order.push_back(who);
    };

    std::optional<nginx::WebserverLock> first(std::in_place);
    std::thread second([&] {
        nginx::WebserverLock lock;
        note("second");
    });
    ASSERT_TRUE(wait::until(60s, [] { return nginx::webserverLockWaiters() == 1; }));
    std::thread third([&] {
        nginx::WebserverLock lock;
        note("third");
    });
    ASSERT_TRUE(wait::until(60s, [] { return nginx::webserverLockWaiters() == 2; }));

    first.reset();
    {
        nginx::WebserverLock again;
        note("first again");
    }
    second.join();
    third.join();
    EXPECT_THAT(order, ElementsAre("second", "third", "first again"));
    EXPECT_EQ(nginx::webserverLockWaiters(), 0u);
}

TEST(WebserverLock, ItsHolderTakesItAgainWithoutWaitingAndHoldsItToTheOutermostEnd) {
    std::optional<nginx::WebserverLock> outer(std::in_place);
    std::optional<nginx::WebserverLock> inner(std::in_place);  // would hang if not re-entrant
    bool otherHeld = false;
    std::thread other([&] {
        nginx::WebserverLock lock;
        otherHeld = true;
    });
    ASSERT_TRUE(wait::until(60s, [] { return nginx::webserverLockWaiters() == 1; }));
    inner.reset();
    EXPECT_EQ(nginx::webserverLockWaiters(), 1u);  // the outer change still holds it
    outer.reset();
    other.join();
    EXPECT_TRUE(otherHeld);
}

}  // namespace
}  // namespace tamrel
