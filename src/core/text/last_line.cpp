/*
 * Trims the whole output first, so what follows the last remaining line feed holds a non-blank
 * character, and returns an owned copy.
 */
#include "core/text/last_line.hpp"

#include "core/text/trim_space.hpp"

namespace tamrel::text {

std::string lastLine(std::string_view output) {
    std::string_view rest = text::trimSpace(output);
    while (!rest.empty()) {
        size_t newline = rest.rfind('\n');
        std::string_view line =
            text::trimSpace(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
        if (!line.empty()) return std::string(line);
        rest = rest.substr(0, newline);
    }
    return {};
}

}  // namespace tamrel::text
