/*
 * Checks the parser of a scan timeout in minutes and the lookup tables beside it. The parser gives
 * 240 minutes for a value it can't use and keeps very long ones within what the clock can add. The
 * tables answer only for an exact key, and a date lookup returns an empty optional when the key is
 * unknown.
 */
#include "core/patterns/tables.hpp"

#include <gtest/gtest.h>

namespace tamrel {
namespace {

using std::chrono::minutes;

TEST(Tables, MaldetScanTimeoutFallsBackToFourHours) {
    // One leading plus is accepted, so "+15" gives 15, but "+" and "+-5" fall back. Blanks and
    // units are not stripped, and twenty nines overflow 64 bits, which also gives 240 rather than
    // a capped value.
    const struct {
        const char* value;
        minutes want;
    } cases[] = {
        {nullptr, minutes{240}}, {"", minutes{240}},
        {"abc", minutes{240}},   {"0", minutes{240}},
        {"-5", minutes{240}},    {" 5", minutes{240}},
        {"5 ", minutes{240}},    {"5m", minutes{240}},
        {"1.5", minutes{240}},   {"+", minutes{240}},
        {"+-5", minutes{240}},   {"99999999999999999999", minutes{240}},
        {"1", minutes{1}},       {"30", minutes{30}},
        {"+15", minutes{15}},    {"1000000", minutes{1000000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMaldetScanTimeout(c.value), c.want) << (c.value ? c.value : "(unset)");
    }
}

TEST(Tables, HugeMaldetScanTimeoutStillGivesARepresentableDeadline) {
    // This is the largest signed 64-bit number, so it parses. Taken as minutes it would overflow a
    // clock that counts nanoseconds, which reaches about 292 years, so the result has to be capped
    // somewhere above 100 years.
    minutes huge = parseMaldetScanTimeout("9223372036854775807");
    EXPECT_GT(huge, minutes{100LL * 365 * 24 * 60});
    auto now = std::chrono::steady_clock::now();
    EXPECT_GT(now + huge, now);
}

TEST(Tables, LookupsMatchExactly) {
    EXPECT_TRUE(tsigAlgorithms.contains("HMAC-SHA256"));
    EXPECT_FALSE(tsigAlgorithms.contains("hmac-sha256"));
    EXPECT_TRUE(wafAppPresets.contains("wordpress"));
    EXPECT_FALSE(wafAppPresets.contains("drupal"));
    EXPECT_TRUE(errorDocCodes.contains(503));
    EXPECT_FALSE(errorDocCodes.contains(401));

    using namespace std::chrono;
    EXPECT_EQ(findEOLDate(phpEOLDates, "8.1"), sys_days{year{2025} / 12 / 31});
    EXPECT_EQ(findEOLDate(phpEOLDates, "7.0"), sys_days{year{2019} / 1 / 10});
    // Neither a shorter nor a longer form of a key matches: "8" doesn't find "8.1", nor "12.5" the
    // entry "12".
    EXPECT_EQ(findEOLDate(phpEOLDates, "8"), std::nullopt);
    EXPECT_EQ(findEOLDate(debianEOLDates, "12"), sys_days{year{2028} / 6 / 30});
    EXPECT_EQ(findEOLDate(debianEOLDates, "12.5"), std::nullopt);
}

}  // namespace
}  // namespace tamrel
