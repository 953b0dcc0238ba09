#pragma once

#include <cstdint>
#include <string_view>

namespace tamrel::text {

// A whole decimal number with an optional sign, nothing else; false when `text` is not one or
// does not fit.
bool parseDecimal(std::string_view text, std::int64_t& out);

// A real number in decimal or exponent form ("0.52", "-1.5e3") with an optional sign, nothing
// else; false when `text` is not one.
bool parseReal(std::string_view text, double& out);

}  // namespace tamrel::text
