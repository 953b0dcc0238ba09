/*
 * Turns log lines and the text of a quota report into the figures of SiteDiagnosticsResult. The
 * functions do no input or output themselves and write separate fields, so they can run in any
 * order. The counters are added to, not reset, so each function expects a fresh result and one
 * call for it.
 */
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
    std::vector<std::string> samples;
    // Walking from the end makes the first sample kept the newest one, which phpFatalLast relies
    // on below.
    for (const std::string& raw : std::views::reverse(lines)) {
        std::string_view line = text::trimSpace(raw);
        if (!patterns::matches(patterns::phpFatalLinePattern(), line)) continue;
        ++result.phpFatalCount;
        // Lines go on being counted once the five samples are full.
        if (samples.size() >= sampleCount) continue;
        std::string sample = fatalSample(line);
        // The cut texts are compared, so lines that differ only after byte 300 share one sample.
        // The lines A, B, A give a count of 3 and the samples A, B.
        if (std::ranges::find(samples, sample) == samples.end())
            samples.push_back(std::move(sample));
    }
    if (samples.empty()) return;
    // Copied before the next line moves the samples away.
    result.phpFatalLast = samples.front();
    result.phpFatalSample = std::move(samples);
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
        // Overwritten at each match, so the last entry in file order stays.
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
            // Skipping what is no whole number keeps the positions steady: "web1 -- 2048 0 10240
            // 12 0 500" gives 2048, 0, 10240, 12, 0, 500, so 2048 of 10240 KB and 12 of 500 files.
            // A grace time such as "6days" drops out the same way.
            if (auto n = decimalField(field)) numbers.push_back(*n);
        }
        if (numbers.size() >= 3) {
            result.diskQuotaActive = true;
            result.diskUsedKB = numbers[0];
            result.diskLimitKB = numbers[2];
        }
        // A line with three to five numbers sets the block figures only.
        if (numbers.size() >= 6) {
            result.inodeUsed = numbers[3];
            result.inodeLimit = numbers[5];
        }
        // The user's first line decides, even when it held too few numbers.
        return;
    }
}

}  // namespace tamrel::sitetools
