/*
 * Checks the bounded waits, both the polled condition and the path waits, with long bounds where
 * success is expected and short ones where the wait must run out.
 */
#include "core/wait/wait_until.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::wait {
namespace {

using tamrel::test::TempDir;

// The first condition is false twice and true at the third check. The second never holds, and a
// slow machine may fit in few checks, so only a lower limit is tested.
TEST(WaitUntil, EndsWhenTheConditionHoldsAndGivesUpAtTheBound) {
    int checks = 0;
    EXPECT_TRUE(until(
        10s, [&] { return ++checks == 3; }, 1ms));
    EXPECT_EQ(checks, 3);

    checks = 0;
    EXPECT_FALSE(until(
        30ms, [&] { return ++checks < 0; }, 10ms));
    EXPECT_GE(checks, 2) << "checked at once and again at the bound";
}

// Waits woken by the file system: a path made (or removed) by another thread ends the wait.
TEST(WaitForPath, WakesWhenThePathAppearsOrGoes) {
    TempDir dir;
    std::string socket = dir / "php8.2-fpm-alice.sock";
    // The file may appear before or after the wait begins; both orders must succeed.
    std::thread maker([&] { std::ofstream(socket) << ""; });
    EXPECT_TRUE(forPath(socket, 60s));
    maker.join();
    EXPECT_TRUE(forPath(socket, 0ms)) << "a path already there needs no wait";

    std::thread remover([&] { std::filesystem::remove(socket); });
    EXPECT_TRUE(forPathGone(socket, 60s));
    remover.join();

    EXPECT_FALSE(forPath(socket, 20ms));
    EXPECT_FALSE(forPath(dir / "no-such-dir/x.sock", 20ms)) << "an unwatchable directory is polled";
}

}  // namespace
}  // namespace tamrel::wait
