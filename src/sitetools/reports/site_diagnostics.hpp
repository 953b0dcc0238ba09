#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::sitetools {

// A quick health report of one customer's site, read from its logs, systemd and the quota
// report. Values a step does not find stay false, 0 or empty.
struct SiteDiagnosticsResult {
    bool fpmUnitExists = false;  // the customer has its own FPM master (its pool file exists)
    bool fpmActive = false;      // that master's unit is active
    std::int64_t phpFatalCount = 0;
    std::string phpFatalLast;  // the newest sample, or empty
    // up to 5 distinct samples, newest first; unset (null in the answer) when there is none
    std::optional<std::vector<std::string>> phpFatalSample;
    std::int64_t http5xxCount = 0;
    std::int64_t httpLines = 0;
    std::int64_t slowlogCount = 0;
    std::string slowlogLast;  // the script of the last slow-log entry
    bool diskQuotaActive = false;
    std::int64_t diskUsedKB = 0;
    std::int64_t diskLimitKB = 0;
    std::int64_t inodeUsed = 0;
    std::int64_t inodeLimit = 0;

    static constexpr auto fields() {
        using R = SiteDiagnosticsResult;
        return std::tuple{field("fpm_unit_exists", &R::fpmUnitExists),
                          field("fpm_active", &R::fpmActive),
                          field("php_fatal_count", &R::phpFatalCount),
                          field("php_fatal_last", &R::phpFatalLast),
                          field("php_fatal_sample", &R::phpFatalSample),
                          field("http_5xx_count", &R::http5xxCount),
                          field("http_lines", &R::httpLines),
                          field("slowlog_count", &R::slowlogCount),
                          field("slowlog_last", &R::slowlogLast),
                          field("disk_quota_active", &R::diskQuotaActive),
                          field("disk_used_kb", &R::diskUsedKB),
                          field("disk_limit_kb", &R::diskLimitKB),
                          field("inode_used", &R::inodeUsed),
                          field("inode_limit", &R::inodeLimit)};
    }
};

// How many of the PHP error log's lines, the last ones of the file in file order, report a fatal
// or parse error, with the distinct samples newest first (a line over 300 bytes is cut to its
// first 300 and "…").
void countPHPFatals(const std::vector<std::string>& lines, SiteDiagnosticsResult& result);

// The access log's last lines: how many, and how many answered with a 5xx status.
void count5xxAnswers(const std::vector<std::string>& lines, SiteDiagnosticsResult& result);

// The slow log's last lines: the number of entries and the script of the last one.
void countSlowScripts(const std::vector<std::string>& lines, SiteDiagnosticsResult& result);

// The quota figures of `user` from a "repquota -u" report: on the first line whose first field
// is the user, the decimal numbers after it, other fields skipped, give blocks used, the hard
// block limit, files used and the hard file limit (numbers 0, 2, 3 and 5).
void applyRepquotaReport(std::string_view report, std::string_view user,
                         SiteDiagnosticsResult& result);

}  // namespace tamrel::sitetools
