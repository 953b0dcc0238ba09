/*
 * Converts between time_t and the date texts of HTTP headers, in UTC both ways: gmtime_r and
 * snprintf for output, strptime and timegm for input.
 */
#include "core/http/http_date.hpp"

#include <array>

namespace tamrel::http {

namespace {

// Indexed by tm_wday, where Sunday is 0; the fixed English names keep the output independent of
// the locale.
constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatHttpDate(std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char out[40];
    std::snprintf(out, sizeof(out), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return out;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    // strptime reads day and month names in the C locale, which the agent never changes.
    static constexpr std::array<const char*, 3> forms = {
        "%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
    std::string copy(text);
    for (const char* form : forms) {
        // Each form starts from a zeroed tm, since a failed strptime may leave fields half filled.
        std::tm tm{};
        const char* end = ::strptime(copy.c_str(), form, &tm);
        // A match that stops before the string's end does not count, so trailing characters fail
        // the form.
        if (end != nullptr && *end == '\0') return ::timegm(&tm);
    }
    return std::nullopt;
}

}  // namespace tamrel::http
