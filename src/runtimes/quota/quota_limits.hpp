#pragma once

#include <cstdint>

#include "core/error/error.hpp"

namespace tamrel::runtimes {

// A user's disk quota as the panel asks for it: space in MB of 1024 KiB, inodes as counts; 0 is
// no limit.
struct QuotaLimits {
    std::int64_t softMB = 0;
    std::int64_t hardMB = 0;
    std::int64_t softInodes = 0;
    std::int64_t hardInodes = 0;
};

// KiB in one MB of the panel's.
inline constexpr std::int64_t kiBPerMB = 1024;

// The same limits as setquota takes them: space in blocks of 1 KiB.
struct QuotaLimitsKiB {
    std::int64_t softKiB = 0;
    std::int64_t hardKiB = 0;
    std::int64_t softInodes = 0;
    std::int64_t hardInodes = 0;
};

// The limits in KiB. A negative limit would reach setquota where an option stands, and a space
// limit whose KiB value does not fit 64 bits would wrap into another limit: both fail with
// ErrorCode::invalidInput, "<key> must not be negative" or "<key> is too large (at most N MB)".
Result<QuotaLimitsKiB> quotaLimitsKiB(const QuotaLimits& limits);

}  // namespace tamrel::runtimes
