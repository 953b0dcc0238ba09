#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "hostadmin/site_logs/log_cleanup.hpp"

namespace tamrel::hostadmin {

// What GET /api/v1/logs/:username answers: the last passing lines of the log at `Path` and how
// many lines passed in all (none of either for a log that is not there).
struct SiteLogTail {
    std::vector<std::string> Lines;
    std::string Path;
    std::int64_t Matched = 0;

    static constexpr auto fields() {
        using T = SiteLogTail;
        return std::tuple{field("lines", &T::Lines), field("path", &T::Path).path(),
                          field("matched", &T::Matched)};
    }
};

// What the site-log clean-up answers: the KiB freed (rounded down) and the ".log" entries seen.
struct SiteLogsCleaned {
    std::uint64_t FreedKB = 0;
    std::int64_t Files = 0;

    static constexpr auto fields() {
        using C = SiteLogsCleaned;
        return std::tuple{field("freed_kb", &C::FreedKB), field("files", &C::Files)};
    }
};

inline SiteLogsCleaned siteLogsCleaned(const FreedLogs& freed) {
    return {.FreedKB = freed.bytes / 1024, .Files = freed.files};
}

// What the PHP error-log clean-up answers: the KiB freed, rounded down.
struct PHPErrorLogCleaned {
    std::uint64_t FreedKB = 0;

    static constexpr auto fields() {
        return std::tuple{field("freed_kb", &PHPErrorLogCleaned::FreedKB)};
    }
};

}  // namespace tamrel::hostadmin
