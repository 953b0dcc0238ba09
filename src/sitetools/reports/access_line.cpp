/*
 * Takes single access log lines apart without copying text. parseCombinedLine finds the client,
 * hands the bracketed part to parseLogTime and then reads path, status and bytes with takeWord,
 * which shortens the view it is given, so the order of its calls decides which field comes out. A
 * bad client or time rejects the line, while the later fields fall back to 0 or empty.
 * extractLastQuoted works on its own, from the end of the line.
 */
#include "sitetools/reports/access_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "core/text/trim_space.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The `width` digits at `at`, or -1 when one of them is no digit.
int digits(std::string_view text, size_t at, size_t width) {
    // The caller must make sure that at + width lies within the text, because indexing a view
    // checks no bounds; parseLogTime does so with its size test.
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A whole word as a decimal number, else nothing.
template <class T>
std::optional<T> decimalWord(std::string_view word) {
    T value{};
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" yields 12 with `end`
    // before the x and is refused here; an empty word fails through `ec`.
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The first word of `text` (blanks and tabs around words) and the rest after it.
std::string_view takeWord(std::string_view& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    size_t end = text.find_first_of(" \t", start);
    std::string_view word = text.substr(start, end - start);
    // The rest keeps its leading blank, which the next call skips: "GET /a HTTP/1.1" gives "GET"
    // and leaves " /a HTTP/1.1".
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    return word;
}

}  // namespace

std::optional<std::int64_t> parseLogTime(std::string_view t) {
    // 10/Oct/2026:13:55:36 +0200
    if (t.size() != 26 || t[2] != '/' || t[6] != '/' || t[11] != ':' || t[14] != ':' ||
        t[17] != ':' || t[20] != ' ' || (t[21] != '+' && t[21] != '-')) {
        return std::nullopt;
    }
    int day = digits(t, 0, 2), year = digits(t, 7, 4), hour = digits(t, 12, 2),
        minute = digits(t, 15, 2), second = digits(t, 18, 2), zoneHours = digits(t, 22, 2),
        zoneMinutes = digits(t, 24, 2);
    if (day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0 || zoneHours < 0 ||
        zoneMinutes < 0) {
        return std::nullopt;
    }
    unsigned month = 0;
    while (month < monthNames.size() && monthNames[month] != t.substr(3, 3)) ++month;
    // The month name must match in case as well. A leap second written as 60 is refused.
    if (month == monthNames.size() || hour > 23 || minute > 59 || second > 59 || zoneHours > 23 ||
        zoneMinutes > 59) {
        return std::nullopt;
    }
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month + 1),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // Catches days the month does not have, such as 00 or 31/Feb.
    if (!date.ok()) return std::nullopt;
    // Local time runs ahead of UTC by a positive zone, so the offset is subtracted below: 13:55:36
    // +0200 is 50136 - 7200 = 42936 seconds into the day, 11:55:36 UTC.
    std::int64_t offset = (zoneHours * 3600 + zoneMinutes * 60) * (t[21] == '-' ? -1 : 1);
    std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<AccessLine> parseCombinedLine(std::string_view line) {
    AccessLine out;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    out.client = line.substr(0, blank);

    size_t open = line.find('[');
    size_t close = line.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    auto time = parseLogTime(line.substr(open + 1, close - open - 1));
    if (!time) return std::nullopt;
    out.time = *time;

    std::string_view after = line.substr(close + 1);
    size_t quote = after.find('"');
    // A missing opening quote is passed on as npos, because npos + 1 would wrap to 0 and restart
    // the search at the beginning.
    size_t endQuote = quote == std::string_view::npos ? quote : after.find('"', quote + 1);
    if (endQuote == std::string_view::npos) return out;

    std::string_view request = after.substr(quote + 1, endQuote - quote - 1);
    // Drops the method, so that the next word is the path.
    takeWord(request);
    out.path = takeWord(request);

    std::string_view rest = text::trimSpace(after.substr(endQuote + 1));
    out.status = decimalWord<int>(takeWord(rest)).value_or(0);
    out.bytes = std::max<std::int64_t>(0, decimalWord<std::int64_t>(takeWord(rest)).value_or(0));
    return out;
}

std::string_view extractLastQuoted(std::string_view line) {
    size_t last = line.rfind('"');
    // With the only quote at position 0, last - 1 would wrap to npos and rfind would find that
    // same quote again.
    if (last == std::string_view::npos || last == 0) return {};
    size_t before = line.rfind('"', last - 1);
    if (before == std::string_view::npos) return {};
    return line.substr(before + 1, last - before - 1);
}

}  // namespace tamrel::sitetools
