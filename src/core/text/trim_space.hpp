#pragma once

#include <string_view>

namespace tamrel::text {

// `s` without leading and trailing white space (blank, tab, line feed, carriage return, vertical
// tab, form feed).
constexpr std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace tamrel::text
