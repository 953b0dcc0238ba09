/*
 * Checks a user's limits and converts the two space limits from MB to KiB. The first bad limit
 * ends the check and its key goes into the error text. Soft and hard limits are not compared with
 * each other.
 */
#include "runtimes/quota/quota_limits.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace tamrel::runtimes {

namespace {

// Rounded down: 9223372036854775807 / 1024 gives 9007199254740991, the largest MB value whose
// product still fits.
constexpr std::int64_t maxMB = std::numeric_limits<std::int64_t>::max() / kiBPerMB;

Result<std::int64_t> count(std::string_view key, std::int64_t value) {
    if (value < 0)
        return fail(fmt::format("{} must not be negative", key), ErrorCode::invalidInput);
    return value;
}

Result<std::int64_t> kiB(std::string_view key, std::int64_t megabytes) {
    auto value = count(key, megabytes);
    if (!value) return value;
    // The bound is tested before the multiplication because signed overflow is undefined and could
    // not be detected reliably afterwards. count has already refused negatives, so only the upper
    // end is left.
    if (*value > maxMB) {
        return fail(fmt::format("{} is too large (at most {} MB)", key, maxMB),
                    ErrorCode::invalidInput);
    }
    return *value * kiBPerMB;
}

}  // namespace

Result<QuotaLimitsKiB> quotaLimitsKiB(const QuotaLimits& limits) {
    auto softKiB = kiB("soft_mb", limits.softMB);
    if (!softKiB) return std::unexpected(softKiB.error());
    auto hardKiB = kiB("hard_mb", limits.hardMB);
    if (!hardKiB) return std::unexpected(hardKiB.error());
    auto softInodes = count("soft_inodes", limits.softInodes);
    if (!softInodes) return std::unexpected(softInodes.error());
    auto hardInodes = count("hard_inodes", limits.hardInodes);
    if (!hardInodes) return std::unexpected(hardInodes.error());
    return QuotaLimitsKiB{.softKiB = *softKiB,
                          .hardKiB = *hardKiB,
                          .softInodes = *softInodes,
                          .hardInodes = *hardInodes};
}

}  // namespace tamrel::runtimes
