/*
 * Parses a requested line count and falls back to the default instead of failing, so callers need
 * no error path.
 */
#include "runtimes/log_lines.hpp"

#include <charconv>

namespace tamrel::runtimes {

namespace {

constexpr int defaultLogLines = 200;
constexpr int maxLogLines = 2000;

}  // namespace

int logLinesAsked(std::optional<std::string_view> asked) {
    if (!asked) return defaultLogLines;
    int lines = 0;
    auto [end, ec] = std::from_chars(asked->data(), asked->data() + asked->size(), lines);
    // from_chars stops at the first character that is not a digit, so "50x" parses as 50 and only
    // the `end` check rejects it. Values out of range are not clamped: "0" and "2001" both give
    // 200, as does a number too large for int.
    if (asked->empty() || ec != std::errc() || end != asked->data() + asked->size() || lines < 1 ||
        lines > maxLogLines) {
        return defaultLogLines;
    }
    return lines;
}

}  // namespace tamrel::runtimes
