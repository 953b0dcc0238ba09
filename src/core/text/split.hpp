#pragma once

#include <string_view>
#include <vector>

namespace tamrel::text {

// The words of `text` between runs of `separators`; no empty words.
inline std::vector<std::string_view> splitFields(std::string_view text,
                                                 std::string_view separators = " \t") {
    std::vector<std::string_view> fields;
    size_t pos = text.find_first_not_of(separators);
    while (pos != std::string_view::npos) {
        size_t end = text.find_first_of(separators, pos);
        fields.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = text.find_first_not_of(separators, end);
    }
    return fields;
}

// Every part of `text` between `separator`s, empty ones included: "a//b/" gives "a", "", "b", "".
inline std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace tamrel::text
