/*
 * Finds one user's figures in the text of a quota report, walking it line by line through views
 * instead of copies.
 */
#include "runtimes/quota/quota_report.hpp"
#include "core/text/split.hpp"

#include <charconv>
#include <vector>

namespace tamrel::runtimes {

namespace {

// The digits the field begins with (repquota may add a unit or a mark after them), else 0.
std::int64_t leadingNumber(std::string_view field) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character that is no digit, so "5120K" gives 5120. No digits
    // or a number beyond 64 bits sets `ec`.
    if (ec != std::errc{} || value < 0) return 0;
    return value;
}

}  // namespace

std::optional<QuotaUsage> findQuotaUsage(std::string_view report, std::string_view user) {
    while (!report.empty()) {
        size_t newline = report.find('\n');
        std::string_view line = report.substr(0, newline);
        // A last line without a newline removes all that is left, which ends the loop.
        report.remove_prefix(newline == std::string_view::npos ? report.size() : newline + 1);
        std::vector<std::string_view> fields = text::splitFields(line, " \t\r\v\f");
        // The size test comes first because fields[4] is read below. The whole name is compared,
        // so "site1" does not match "site10".
        if (fields.size() < 5 || fields[0] != user) continue;
        return QuotaUsage{.usedKiB = leadingNumber(fields[2]),
                          .softKiB = leadingNumber(fields[3]),
                          .hardKiB = leadingNumber(fields[4])};
    }
    return std::nullopt;
}

}  // namespace tamrel::runtimes
