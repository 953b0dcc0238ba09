/*
 * Checks cron schedules and renders a job as the text of its cron file. A schedule is split into
 * five fields, and each must match the shared field pattern before its numbers are compared with
 * the range at the same position. Rendering does no checks of its own: it inserts schedule, user,
 * command and address as they are, so callers must have validated them. The notify mode decides
 * both the MAILTO line and which output stream is discarded.
 */
#include "runtimes/cron/cron_job.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/host/host_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/split.hpp"

namespace tamrel::runtimes {

namespace {

struct FieldRange {
    unsigned low;
    unsigned high;
};

// Minute, hour, day of month, month, day of week (0 and 7 are both Sunday).
constexpr std::array<FieldRange, 5> fieldRanges{{{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}}};

std::optional<unsigned> number(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "5x" is no number; an empty text or one too large for
    // unsigned fails as well.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool inRange(std::string_view text, FieldRange range) {
    auto value = number(text);
    return value && *value >= range.low && *value <= range.high;
}

bool validStep(std::string_view text) {
    auto value = number(text);
    return value && *value > 0;
}

// A field that already matches the field pattern, checked against its range.
bool fieldInRange(std::string_view field, FieldRange range) {
    if (field == "*") return true;
    std::string_view span = field;
    if (size_t slash = field.find('/'); slash != std::string_view::npos) {
        if (!validStep(field.substr(slash + 1))) return false;
        span = field.substr(0, slash);
        if (span == "*") return true;
    }
    if (size_t dash = span.find('-'); dash != std::string_view::npos) {
        std::string_view first = span.substr(0, dash);
        std::string_view last = span.substr(dash + 1);
        // number() may be dereferenced here because both inRange calls have already succeeded.
        // "30-10" fails the last comparison.
        return inRange(first, range) && inRange(last, range) && *number(first) <= *number(last);
    }
    // Handles a single number as a list of one. For minutes, "1,5,70" passes 1 and 5 and fails at
    // 70; a trailing comma leaves an empty item, which fails too.
    while (true) {
        size_t comma = span.find(',');
        if (!inRange(span.substr(0, comma), range)) return false;
        if (comma == std::string_view::npos) return true;
        span.remove_prefix(comma + 1);
    }
}

}  // namespace

CronNotify cronNotifyMode(std::string_view mode) {
    if (mode == "errors") return CronNotify::errors;
    if (mode == "always") return CronNotify::always;
    return CronNotify::none;
}

std::string_view cronNotifyName(CronNotify notify) {
    switch (notify) {
        case CronNotify::errors:
            return "errors";
        case CronNotify::always:
            return "always";
        case CronNotify::none:
            break;
    }
    return "none";
}

bool isValidCronExpr(std::string_view schedule) {
    // Tested on the raw text, since the schedule is later written unsplit and a line break inside
    // it would end the job's line early.
    if (schedule.find_first_of("\n\r\v\f") != std::string_view::npos) return false;
    std::vector<std::string_view> fields = text::splitFields(schedule);
    // The exact count also keeps the index into fieldRanges within bounds below.
    if (fields.size() != fieldRanges.size()) return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!patterns::matches(patterns::cronFieldPattern(), fields[i])) return false;
        if (!fieldInRange(fields[i], fieldRanges[i])) return false;
    }
    return true;
}

std::string cronFilePath(std::uint64_t jobId, std::string_view dir) {
    return fmt::format("{}/tamrel-cron-{}", dir, jobId);
}

std::string cronFileContent(const CronJob& job) {
    std::string mailTo;
    // The order matters: standard output goes to /dev/null first, then standard error follows it
    // there. Swapped, standard error would still reach cron.
    std::string_view redirect = " >/dev/null 2>&1";
    if (job.notify == CronNotify::always) {
        // Standard output is mailed; standard error is dropped.
        mailTo = fmt::format("MAILTO={}\n", job.notifyEmail);
        redirect = " 2>/dev/null";
    } else if (job.notify == CronNotify::errors) {
        mailTo = fmt::format("MAILTO={}\n", job.notifyEmail);
        redirect = " 1>/dev/null";
    }
    // MAILTO stands above the job's line because cron applies a setting to the entries after it.
    // It brings its own line break, so mode none leaves no blank line. Job 7 of web1 running "php
    // a.php" hourly without mail ends in "0 * * * * web1 php a.php >/dev/null 2>&1". The final
    // line break is required, as cron does not accept an unterminated last line.
    return fmt::format(
        "SHELL=/bin/bash\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
        "{}# tamrel cron job {} (user: {}, notify: {})\n{} {} {}{}\n",
        mailTo, job.id, job.username, cronNotifyName(job.notify), job.schedule, job.username,
        job.command, redirect);
}

}  // namespace tamrel::runtimes
