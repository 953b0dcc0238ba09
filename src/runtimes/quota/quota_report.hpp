#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamrel::runtimes {

// A user's line of a quota report (repquota -u): space used and its soft and hard limits, in KiB.
struct QuotaUsage {
    std::int64_t usedKiB = 0;
    std::int64_t softKiB = 0;
    std::int64_t hardKiB = 0;
};

// The first line of `report` that has at least five white-space-separated fields and whose first
// field is `user` itself: the third, fourth and fifth fields, after the name and the two-character
// limit status. A field that does not begin with a digit reads as 0. nullopt when no line is the
// user's.
std::optional<QuotaUsage> findQuotaUsage(std::string_view report, std::string_view user);

}  // namespace tamrel::runtimes
