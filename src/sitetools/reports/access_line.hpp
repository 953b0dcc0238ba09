#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamrel::sitetools {

// The fields the statistics read from one line of a site access log: the combined format, or the
// combined format followed by a blank and the request length. Views into the line.
struct AccessLine {
    std::string_view client;  // the address before the first blank
    std::int64_t time = 0;    // Unix seconds
    int status = 0;           // 0 when the line gives none
    std::int64_t bytes = 0;   // body bytes; 0 when "-", missing, not a number or negative
    std::string_view path;    // the request's second word, possibly empty
};

// The line's fields, or nothing when it has no client address (no blank, or a blank first) or no
// valid time "[dd/Mon/yyyy:hh:mm:ss +zzzz]" between its first "[" and first "]". A line without
// a quoted request after the time still counts, with status 0, no bytes and no path.
std::optional<AccessLine> parseCombinedLine(std::string_view line);

// The text between the last two double quotes of the line, the user agent in these formats;
// empty when the line has fewer than two.
std::string_view extractLastQuoted(std::string_view line);

// "10/Oct/2026:13:55:36 +0200" as Unix seconds; nothing unless it has exactly that shape and
// names a real date and time.
std::optional<std::int64_t> parseLogTime(std::string_view text);

}  // namespace tamrel::sitetools
