// Disk quotas: limits turned into KiB for setquota, refused when negative or too large for 64
// bits; the user's line found in a repquota report.
#include <limits>

#include <gtest/gtest.h>

#include "runtimes/quota/quota_answers.hpp"
#include "runtimes/quota/quota_limits.hpp"
#include "runtimes/quota/quota_report.hpp"

namespace tamrel::runtimes {
namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

TEST(QuotaLimits, MegabytesBecomeKiB) {
    auto kib = quotaLimitsKiB({.softMB = 500, .hardMB = 1000, .softInodes = 7, .hardInodes = 9});
    ASSERT_TRUE(kib) << kib.error().text();
    EXPECT_EQ(kib->softKiB, 512000);
    EXPECT_EQ(kib->hardKiB, 1024000);
    EXPECT_EQ(kib->softInodes, 7);
    EXPECT_EQ(kib->hardInodes, 9);

    // The largest size that fits: 9007199254740991 MB times 1024 is 9223372036854774784, which is
    // 1023 below the 64-bit maximum. Inodes are not multiplied, so they may use the full range.
    auto largest = quotaLimitsKiB({.hardMB = int64Max / 1024, .hardInodes = int64Max});
    ASSERT_TRUE(largest) << largest.error().text();
    EXPECT_EQ(largest->hardKiB, int64Max / 1024 * 1024);
}

TEST(QuotaLimits, NegativeAndOverflowingRefused) {
    struct Case {
        QuotaLimits limits;
        const char* error;
    };
    // One MB above the limit, 9007199254740992 times 1024, is exactly 2^63 and no longer fits.
    // Signed overflow is undefined in C++, so the size has to be checked before it is multiplied.
    // Each message names the limit by its request key, such as soft_mb.
    const Case cases[] = {
        {{.softMB = -1}, "soft_mb must not be negative"},
        {{.hardMB = -1024}, "hard_mb must not be negative"},
        {{.softInodes = -1}, "soft_inodes must not be negative"},
        {{.hardInodes = std::numeric_limits<std::int64_t>::min()},
         "hard_inodes must not be negative"},
        {{.softMB = int64Max / 1024 + 1}, "soft_mb is too large (at most 9007199254740991 MB)"},
        {{.hardMB = int64Max}, "hard_mb is too large (at most 9007199254740991 MB)"},
    };
    for (const Case& c : cases) {
        auto kib = quotaLimitsKiB(c.limits);
        ASSERT_FALSE(kib) << c.error;
        EXPECT_EQ(kib.error().text(), c.error);
        EXPECT_TRUE(errorIs(kib.error(), ErrorCode::invalidInput));
    }
}

TEST(QuotaReport, UserLineFoundWhole) {
    // A user's line holds the name, the flags, then used, soft and hard blocks. The column widths
    // vary from line to line, so fields can be told apart only by the whitespace between them. The
    // heading lines are part of the input and must not disturb the search.
    const std::string report =
        "*** Report for user quotas on device /dev/sda1\n"
        "Block grace time: 7days; Inode grace time: 7days\n"
        "                        Block limits                File limits\n"
        "User            used    soft    hard  grace    used  soft  hard  grace\n"
        "----------------------------------------------------------------------\n"
        "root      --  1048576       0       0          20000     0     0\n"
        "abc       --     2048 1048576 2097152             12     0     0\n"
        "over      +-  1200000 1048576 2097152  6days     40     0     0\n"
        "odd       --       x*     100     200              1     0     0\n"
        "short     --     1500\n";

    auto abc = findQuotaUsage(report, "abc");
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->usedKiB, 2048);
    EXPECT_EQ(abc->softKiB, 1048576);
    EXPECT_EQ(abc->hardKiB, 2097152);

    auto over = findQuotaUsage(report, "over");  // exceeded, with a grace text after the limit
    ASSERT_TRUE(over);
    EXPECT_EQ(over->usedKiB, 1200000);
    EXPECT_EQ(over->hardKiB, 2097152);

    // A number that cannot be parsed, here "x*", reads as 0. The line still counts and its other
    // fields keep their values.
    auto odd = findQuotaUsage(report, "odd");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->usedKiB, 0);
    EXPECT_EQ(odd->softKiB, 100);

    EXPECT_FALSE(findQuotaUsage(report, "ab"));     // not the start of abc's name
    EXPECT_FALSE(findQuotaUsage(report, "short"));  // fewer than five fields
    EXPECT_FALSE(findQuotaUsage(report, "nobody"));
    EXPECT_FALSE(findQuotaUsage("", "abc"));
}

// The answers' keys and value types; KiB become whole MB, rounded down.
TEST(QuotaAnswers, KeysAndMegabytes) {
    // The soft inode limit of 7 is accepted but not echoed: the answer carries hard_inodes alone.
    EXPECT_EQ(dumpJson(toJson(quotaSetAnswer({.username = "web1",
                                              .softMB = 500,
                                              .hardMB = 1000,
                                              .softInodes = 7,
                                              .hardInodes = 20000}))),
              R"({"username":"web1","soft_mb":500,"hard_mb":1000,"hard_inodes":20000})");
    // 2100000 KiB is 2050.78 MB and gives 2050. 2097151 KiB is one short of 2048 MB and gives
    // 2047, so rounding to nearest would fail here.
    EXPECT_EQ(
        dumpJson(toJson(quotaStatus(
            "over", QuotaUsage{.usedKiB = 2100000, .softKiB = 1048576, .hardKiB = 2097151}))),
        R"({"username":"over","used_mb":2050,"soft_mb":1024,"hard_mb":2047,"configured":true})");
    // Without a usage line the answer keeps the same keys, with sizes of 0 and configured false,
    // so its shape does not depend on the user having a quota.
    EXPECT_EQ(dumpJson(toJson(quotaStatus("ab", std::nullopt))),
              R"({"username":"ab","used_mb":0,"soft_mb":0,"hard_mb":0,"configured":false})");
}

}  // namespace
}  // namespace tamrel::runtimes
