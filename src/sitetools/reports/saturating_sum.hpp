#pragma once

#include <cstdint>
#include <limits>

namespace tamrel::sitetools {

// Sums of numbers read from customer files stop at the largest value instead of wrapping.
inline void addSaturating(std::int64_t& sum, std::int64_t value) {
    if (__builtin_add_overflow(sum, value, &sum)) sum = std::numeric_limits<std::int64_t>::max();
}

}  // namespace tamrel::sitetools
