#pragma once

#include <cstddef>
#include <string_view>

namespace tamrel::text {

// The head of a program's output for an error text: `text` up to, not including, its n-th line
// feed when it holds at least n of them, otherwise the whole text; n = 0 gives the empty text.
std::string_view firstLines(std::string_view text, size_t n);

}  // namespace tamrel::text
