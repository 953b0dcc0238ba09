#include "core/http/rate_limit.hpp"

#include <gtest/gtest.h>

namespace tamrel::http {
namespace {

using namespace std::chrono_literals;

TEST(ClientRateLimit, BurstThenRefillPerClient) {
    ClientRateLimit limit(3, 60);  // three at once, one more per second
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("198.51.100.1", start)) << i;
    EXPECT_FALSE(limit.allow("198.51.100.1", start));
    EXPECT_FALSE(limit.allow("::ffff:198.51.100.1", start));  // the same client, dual-stack
    EXPECT_TRUE(limit.allow("198.51.100.2", start));          // another client has its own
    // Another address of the same /64 is the same client.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("2001:db8:1:2::1", start));
    EXPECT_FALSE(limit.allow("2001:db8:1:2::ffff", start));
    EXPECT_TRUE(limit.allow("2001:db8:1:3::1", start));
    EXPECT_FALSE(limit.allow("198.51.100.1", start + 500ms));
    EXPECT_TRUE(limit.allow("198.51.100.1", start + 1100ms));
    EXPECT_FALSE(limit.allow("198.51.100.1", start + 1100ms));
}

}  // namespace
}  // namespace tamrel::http
