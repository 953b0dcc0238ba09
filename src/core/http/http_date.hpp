#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tamrel::http {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t when);

// The three forms HTTP allows: the one above, "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994". Nullopt for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace tamrel::http
