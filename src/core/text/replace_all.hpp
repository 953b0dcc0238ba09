#pragma once

#include <string>
#include <string_view>

namespace tamrel::text {

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right; a
// replacement is not searched again.
inline std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace tamrel::text
