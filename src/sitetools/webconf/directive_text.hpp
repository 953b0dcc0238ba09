#pragma once

#include <string_view>

namespace tamrel::sitetools {

// True when `value` holds one of the characters that could end or nest an nginx directive when
// written into one: line feed, carriage return, ";", "{", "}", a double or single quote, or a
// backslash.
bool holdsDirectiveBreaker(std::string_view value);

}  // namespace tamrel::sitetools
