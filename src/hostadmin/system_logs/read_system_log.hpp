#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "hostadmin/system_logs/system_log_sources.hpp"

namespace tamrel::hostadmin {

// The "lines" parameter: 200 when empty, else a whole number of at least 1, capped at 2000.
// Failure: "lines must be a positive integer".
Result<int> parseLines(std::string_view text);

// The newest `count` lines of the log `source` describes. Journal sources never fail (a failed
// journalctl reads as an empty log); `since` and `until` apply only to them.
Result<std::vector<std::string>> readLog(const logSpec& source, int count, std::string_view since,
                                         std::string_view until, std::stop_token stop);

// The last `count` lines of a root-owned log file in file order; a missing file has none.
// Failures: "open <path>: …", "scan <path>: …" (a line of 1 MiB or more, a read error).
Result<std::vector<std::string>> readFile(const std::string& path, int count);

// The newest `count` journal lines of `unit`, or of the whole journal when `unit` is empty,
// without the journal's "-- " marker lines and without empty lines.
std::vector<std::string> readJournald(std::string_view unit, int count, std::string_view since,
                                      std::string_view until, std::stop_token stop);

// The lines that contain `filter`, compared without regard to case.
std::vector<std::string> filterLines(const std::vector<std::string>& lines,
                                     std::string_view filter);

// "error", "warn", "debug" or "info" by the markers a line holds.
std::string_view detectLevel(std::string_view line);

// One line of a system log as the log route answers it, with its level.
struct SystemLogEntry {
    std::string Raw;
    std::string Level;

    static constexpr auto fields() {
        return std::tuple{field("raw", &SystemLogEntry::Raw),
                          field("level", &SystemLogEntry::Level)};
    }
};

// What the log route answers: the entries, the log type asked for and how many entries there are.
struct SystemLogAnswer {
    std::vector<SystemLogEntry> Entries;
    std::string Type;
    std::size_t Total = 0;

    static constexpr auto fields() {
        using A = SystemLogAnswer;
        return std::tuple{field("entries", &A::Entries), field("type", &A::Type),
                          field("total", &A::Total)};
    }
};

// Each line with detectLevel's level.
std::vector<SystemLogEntry> parseEntries(const std::vector<std::string>& lines);

}  // namespace tamrel::hostadmin
