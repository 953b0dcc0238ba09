/*
 * Steps from line feed to line feed and returns a view into the caller's text, which must outlive
 * it.
 */
#include "core/text/first_lines.hpp"

namespace tamrel::text {

std::string_view firstLines(std::string_view text, size_t n) {
    size_t end = 0;
    for (size_t seen = 0; seen < n; ++seen) {
        size_t feed = text.find('\n', seen == 0 ? 0 : end + 1);
        if (feed == std::string_view::npos) return text;
        end = feed;
    }
    return text.substr(0, end);
}

}  // namespace tamrel::text
