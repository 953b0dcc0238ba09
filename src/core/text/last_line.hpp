#pragma once

#include <string>
#include <string_view>

namespace tamrel::text {

// The last line of a program's output that holds more than white space, trimmed; the empty text
// when there is none.
std::string lastLine(std::string_view output);

}  // namespace tamrel::text
