/*
 * Renders a millisecond count in Go's duration notation, splitting it by integer division and
 * leaving out leading units that are zero.
 */
#include "core/text/duration_text.hpp"

#include <fmt/format.h>

namespace tamrel::text {

std::string goDuration(std::chrono::milliseconds duration) {
    long long ms = duration.count();
    if (ms == 0) return "0s";
    std::string sign = ms < 0 ? "-" : "";
    if (ms < 0) ms = -ms;
    if (ms < 1000) return fmt::format("{}{}ms", sign, ms);
    long long hours = ms / 3'600'000;
    long long minutes = ms / 60'000 % 60;
    long long seconds = ms / 1000 % 60;
    long long millis = ms % 1000;
    std::string secondsText = fmt::format("{}", seconds);
    // The padding keeps the place value and the erase drops trailing zeros: 1050 ms gives "050",
    // then "05", so "1.05s".
    if (millis != 0) {
        std::string fraction = fmt::format("{:03}", millis);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        secondsText += "." + fraction;
    }
    if (hours > 0) return fmt::format("{}{}h{}m{}s", sign, hours, minutes, secondsText);
    if (minutes > 0) return fmt::format("{}{}m{}s", sign, minutes, secondsText);
    return fmt::format("{}{}s", sign, secondsText);
}

}  // namespace tamrel::text
