/*
 * Both entry points break the seconds down for their zone and share one formatter, which gets the
 * nanoseconds separately because struct tm has no field for them.
 */
#include "core/text/rfc3339.hpp"

#include <fmt/format.h>

namespace tamrel::text {

namespace {

// The broken-down time with the fraction of `time`, and "Z" or the zone's offset.
std::string rfc3339Of(const struct tm& broken, long nanos, long offset) {
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", broken.tm_year + 1900, broken.tm_mon + 1,
                    broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec);
    if (nanos != 0) {
        // Nine padded digits keep the place value: 50000000 ns gives "050000000", cut to ".05".
        std::string fraction = fmt::format("{:09}", nanos);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    if (offset == 0) return text + "Z";
    char sign = offset < 0 ? '-' : '+';
    // With the sign taken off first, the divisions work on a positive number: -12600 seconds gives
    // "-03:30".
    offset = offset < 0 ? -offset : offset;
    return text + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
}

}  // namespace

std::string rfc3339Local(const struct timespec& time) {
    struct tm local {};
    ::localtime_r(&time.tv_sec, &local);
    return rfc3339Of(local, time.tv_nsec, local.tm_gmtoff);
}

std::string rfc3339Utc(const struct timespec& time) {
    struct tm utc {};
    ::gmtime_r(&time.tv_sec, &utc);
    return rfc3339Of(utc, time.tv_nsec, 0);
}

}  // namespace tamrel::text
