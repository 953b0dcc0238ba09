#pragma once

#include <string>
#include <string_view>

namespace tamrel::text {

// `text` in double quotes, with quotes, backslashes and control characters escaped by
// backslashes ("\n", "\r", "\t", else "\xNN"), so an error text or a unit file names a value
// whatever it holds.
std::string quoted(std::string_view text);

}  // namespace tamrel::text
