/*
 * Checks that timestamps are written as RFC 3339 text, in the local zone with its offset or in UTC
 * with "Z". The tests change the process's TZ and call tzset to make the change take effect, then
 * restore it.
 */
#include "core/text/rfc3339.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tamrel::text {
namespace {

TEST(Rfc3339, TimesAreInTheLocalZoneWithTheFractionTrimmed) {
    // The old value is copied because setenv can invalidate what getenv returned. An empty TZ is
    // handled like an unset one at the end.
    std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 1700000000 is 22:13:20 UTC; Berlin adds one hour in November. The fraction .120000000 loses
    // its trailing zeros.
    EXPECT_EQ(rfc3339Local({.tv_sec = 1700000000, .tv_nsec = 120000000}),
              "2023-11-14T23:13:20.12+01:00");
    // July has summer time, so the offset is two hours, and zero nanoseconds leave no fraction or
    // dot.
    EXPECT_EQ(rfc3339Local({.tv_sec = 1690000000, .tv_nsec = 0}), "2023-07-22T06:26:40+02:00");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(rfc3339Local({.tv_sec = 1700000000, .tv_nsec = 1}), "2023-11-14T22:13:20.000000001Z");
    if (saved.empty()) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", saved.c_str(), 1);
    }
    ::tzset();
}

TEST(Rfc3339, UtcTimesEndInZWhateverTheLocalZone) {
    std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    EXPECT_EQ(rfc3339Utc({.tv_sec = 1700000000, .tv_nsec = 120000000}), "2023-11-14T22:13:20.12Z");
    EXPECT_EQ(rfc3339Utc({.tv_sec = 1690000000, .tv_nsec = 0}), "2023-07-22T04:26:40Z");
    if (saved.empty()) {
        ::unsetenv("TZ");
    } else {
        ::setenv("TZ", saved.c_str(), 1);
    }
    ::tzset();
}

}  // namespace
}  // namespace tamrel::text
