#include "sitetools/reports/site_diagnostics.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <ranges>

#include "core/patterns/patterns.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sitetools {

namespace {

constexpr size_t sampleBytes = 300;
constexpr size_t sampleCount = 5;
constexpr std::string_view slowScriptMarker = "script_filename = ";

std::string fatalSample(std::string_view line) {
    if (line.size() <= sampleBytes) return std::string(line);
    return std::string(line.substr(0, sampleBytes)) + "…";
}

// A whole field as a decimal number (a leading "-" allowed), else nothing.
std::optional<std::int64_t> decimalField(std::string_view field) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

void countPHPFatals(const std::vector<std::string>& lines, SiteDiagnosticsResult& result) {
    for (const std::string& raw : std::views::reverse(lines)) {
        std::string_view line = text::trimSpace(raw);
        if (!patterns::matches(patterns::phpFatalLinePattern(), line)) continue;
        ++result.phpFatalCount;
        if (result.phpFatalSample.size() >= sampleCount) continue;
        std::string sample = fatalSample(line);
        if (std::ranges::find(result.phpFatalSample, sample) == result.phpFatalSample.end()) {
            result.phpFatalSample.push_back(std::move(sample));
        }
    }
    if (!result.phpFatalSample.empty()) result.phpFatalLast = result.phpFatalSample.front();
}

void count5xxAnswers(const std::vector<std::string>& lines, SiteDiagnosticsResult& result) {
    result.httpLines = static_cast<std::int64_t>(lines.size());
    for (const std::string& line : lines) {
        if (patterns::matches(patterns::http5xxLinePattern(), line)) ++result.http5xxCount;
    }
}

void countSlowScripts(const std::vector<std::string>& lines, SiteDiagnosticsResult& result) {
    for (const std::string& line : lines) {
        size_t at = line.find(slowScriptMarker);
        if (at == std::string::npos) continue;
        ++result.slowlogCount;
        result.slowlogLast =
            text::trimSpace(std::string_view(line).substr(at + slowScriptMarker.size()));
    }
}

void applyRepquotaReport(std::string_view report, std::string_view user,
                         SiteDiagnosticsResult& result) {
    for (std::string_view line : text::splitOn(report, '\n')) {
        std::vector<std::string_view> fields = text::splitFields(line, " \t\r\v\f");
        if (fields.size() < 2 || fields[0] != user) continue;
        std::vector<std::int64_t> numbers;
        for (std::string_view field : fields | std::views::drop(1)) {
            if (auto n = decimalField(field)) numbers.push_back(*n);
        }
        if (numbers.size() >= 3) {
            result.diskQuotaActive = true;
            result.diskUsedKB = numbers[0];
            result.diskLimitKB = numbers[2];
        }
        if (numbers.size() >= 6) {
            result.inodeUsed = numbers[3];
            result.inodeLimit = numbers[5];
        }
        return;
    }
}

Json diagnosticsJson(const SiteDiagnosticsResult& r) {
    Json data = Json::object();
    data["fpm_unit_exists"] = r.fpmUnitExists;
    data["fpm_active"] = r.fpmActive;
    data["php_fatal_count"] = r.phpFatalCount;
    data["php_fatal_last"] = r.phpFatalLast;
    data["php_fatal_sample"] = r.phpFatalSample.empty() ? Json(nullptr) : Json(r.phpFatalSample);
    data["http_5xx_count"] = r.http5xxCount;
    data["http_lines"] = r.httpLines;
    data["slowlog_count"] = r.slowlogCount;
    data["slowlog_last"] = r.slowlogLast;
    data["disk_quota_active"] = r.diskQuotaActive;
    data["disk_used_kb"] = r.diskUsedKB;
    data["disk_limit_kb"] = r.diskLimitKB;
    data["inode_used"] = r.inodeUsed;
    data["inode_limit"] = r.inodeLimit;
    return data;
}

}  // namespace tamrel::sitetools
