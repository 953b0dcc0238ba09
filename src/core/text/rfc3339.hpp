#pragma once

#include <time.h>

#include <string>

namespace tamrel::text {

// `time` as RFC 3339 text in the host's local time zone with up to nine fractional digits,
// trailing zeros dropped ("Z" for a zone at offset zero).
std::string rfc3339Local(const struct timespec& time);

// The same in UTC, always with the suffix "Z".
std::string rfc3339Utc(const struct timespec& time);

}  // namespace tamrel::text
