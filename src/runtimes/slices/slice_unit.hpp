#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtimes/slices/slice_limits.hpp"

namespace tamrel::runtimes {

// Bytes in one MB of the panel's I/O bandwidth limits and usage figures.
inline constexpr std::int64_t bytesPerMiB = 1048576;

// True for a user name a slice may be made for: a customer user name (the shared pattern), which
// also rules out "/", ".", "\" and control characters, so the name can stand in a unit name, a
// unit's text and a path.
bool validSliceUserName(std::string_view user);

// The text of the customer's slice unit, for limits with the defaults already filled in.
std::string renderSliceUnit(std::string_view user, const SliceLimits& limits);

}  // namespace tamrel::runtimes
