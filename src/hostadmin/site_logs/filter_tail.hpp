#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::hostadmin {

struct TailFilter {
    // How many of the last passing lines to keep: 1 to 2000.
    int lines = 200;
    // Lower-case text a line must contain (in any case); empty: no text filter.
    std::string text;
    // The start of the status code behind the quoted request line ("4", "404"); empty: none.
    std::string status;
};

struct FilteredTail {
    // The last passing lines, in file order.
    std::vector<std::string> lines;
    // How many lines passed in all.
    std::int64_t matched = 0;
};

// The "lines" parameter: 200 when absent, empty, not a number or outside 1 to 2000.
int tailLineCount(std::string_view text);

// Reads the log open on `fd` line by line and keeps the last passing lines. Only the last
// tailWindowBytes of the file are read, so memory and time stay bounded whatever its size (a
// sparse file of many GiB included); "matched" counts within that window. A line over 256 KiB
// ends the reading with the lines gathered until then, and so does `stop`. Fails on a read error.
Result<FilteredTail> filterTail(int fd, std::string_view path, const TailFilter& filter,
                                std::stop_token stop);

// The part of a log the tail reads, counted back from its end.
inline constexpr std::int64_t tailWindowBytes = std::int64_t{32} << 20;

}  // namespace tamrel::hostadmin
