#include "security/audit/eol_dates.hpp"

#include <algorithm>
#include <charconv>

#include "core/patterns/tables.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::security {

namespace {

// A decimal integer, the whole text.
std::optional<long> eolDecimal(std::string_view text) {
    long value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::chrono::sys_days monthsBefore(std::chrono::sys_days date, int months) {
    std::chrono::year_month_day ymd(date);
    std::chrono::year_month first =
        std::chrono::year_month(ymd.year(), ymd.month()) - std::chrono::months(months);
    return std::chrono::sys_days(first / 1) +
           std::chrono::days(static_cast<unsigned>(ymd.day()) - 1);
}

EOLState eolState(std::chrono::sys_days eol, std::chrono::system_clock::time_point now) {
    if (now > eol) return EOLState::past;
    if (now > monthsBefore(eol, 6)) return EOLState::near;
    return EOLState::ahead;
}

std::optional<double> phpVersionOrder(std::string_view branch) {
    branch = text::trimSpace(branch);
    size_t dot = branch.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto major = eolDecimal(branch.substr(0, dot));
    auto minor = eolDecimal(branch.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return static_cast<double>(*major) + static_cast<double>(*minor) / 100.0;
}

bool phpVersionBelowKnown(std::string_view branch) {
    auto order = phpVersionOrder(branch);
    if (!order) return false;
    double lowest = *phpVersionOrder(phpEOLDates.front().version);
    for (const EOLDate& entry : phpEOLDates) {
        lowest = std::min(lowest, *phpVersionOrder(entry.version));
    }
    return *order < lowest;
}

bool debianVersionBelowKnown(std::string_view versionId) {
    auto version = eolDecimal(text::trimSpace(versionId));
    if (!version) return false;
    long lowest = *eolDecimal(debianEOLDates.front().version);
    for (const EOLDate& entry : debianEOLDates)
        lowest = std::min(lowest, *eolDecimal(entry.version));
    return *version < lowest;
}

}  // namespace tamrel::security
