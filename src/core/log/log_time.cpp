/*
 * Appends a log line's UTC timestamp from two parts: a prefix kept per thread, rebuilt when the
 * second changes, and freshly computed milliseconds.
 */
#include "core/log/log_time.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tamrel {

void appendLogTime(std::string& out, const timespec& now) {
    // "YYYY-MM-DDTHH:MM:SS." of the second formatted last on this thread.
    thread_local time_t cachedSecond = -1;
    thread_local std::array<char, 32> prefix{};
    thread_local std::size_t prefixSize = 0;
    if (now.tv_sec != cachedSecond) {
        tm utc{};
        gmtime_r(&now.tv_sec, &utc);
        auto end = fmt::format_to_n(
            prefix.data(), prefix.size(), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.",
            utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        // format_to_n reports the length before truncation, so it is capped at the buffer's 32
        // bytes; a four-digit year gives 20.
        prefixSize = std::min(end.size, prefix.size());
        cachedSecond = now.tv_sec;
    }
    out.append(prefix.data(), prefixSize);
    // Cut, not rounded: 7654321 ns gives 7, written as "007".
    auto ms = static_cast<unsigned>(now.tv_nsec / 1000000);
    out.push_back(static_cast<char>('0' + ms / 100));
    out.push_back(static_cast<char>('0' + ms / 10 % 10));
    out.push_back(static_cast<char>('0' + ms % 10));
    out.push_back('Z');
}

}  // namespace tamrel
