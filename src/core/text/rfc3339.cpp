#include "core/text/rfc3339.hpp"

#include <fmt/format.h>

namespace tamrel::text {

std::string rfc3339Local(const struct timespec& time) {
    struct tm local {};
    ::localtime_r(&time.tv_sec, &local);
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (time.tv_nsec != 0) {
        std::string fraction = fmt::format("{:09}", time.tv_nsec);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    long offset = local.tm_gmtoff;
    if (offset == 0) return text + "Z";
    char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    return text + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
}

}  // namespace tamrel::text
