#include "security/audit/eol_dates.hpp"

#include <algorithm>
#include <charconv>

#include "core/text/trim_space.hpp"

namespace tamrel::security {

namespace {

using namespace std::chrono_literals;
using EOLTable = std::map<std::string, std::chrono::sys_days, std::less<>>;

// A decimal integer of digits only.
std::optional<long> eolDecimal(std::string_view text) {
    long value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

const EOLTable& phpEOLDates() {
    static const EOLTable table = {
        {"5.6", 2018y / 12 / 31}, {"7.0", 2019y / 1 / 10},  {"7.1", 2019y / 12 / 1},
        {"7.2", 2020y / 11 / 30}, {"7.3", 2021y / 12 / 6},  {"7.4", 2022y / 11 / 28},
        {"8.0", 2023y / 11 / 26}, {"8.1", 2025y / 12 / 31}, {"8.2", 2026y / 12 / 31},
        {"8.3", 2027y / 12 / 31}, {"8.4", 2028y / 12 / 31}, {"8.5", 2029y / 12 / 31},
    };
    return table;
}

const EOLTable& debianEOLDates() {
    static const EOLTable table = {
        {"10", 2024y / 6 / 30},
        {"11", 2026y / 8 / 31},
        {"12", 2028y / 6 / 30},
        {"13", 2030y / 6 / 30},
    };
    return table;
}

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
    double lowest = *phpVersionOrder(phpEOLDates().begin()->first);
    for (const auto& [key, date] : phpEOLDates()) lowest = std::min(lowest, *phpVersionOrder(key));
    return *order < lowest;
}

bool debianVersionBelowKnown(std::string_view versionId) {
    auto version = eolDecimal(text::trimSpace(versionId));
    if (!version) return false;
    long lowest = *eolDecimal(debianEOLDates().begin()->first);
    for (const auto& [key, date] : debianEOLDates()) lowest = std::min(lowest, *eolDecimal(key));
    return *version < lowest;
}

}  // namespace tamrel::security
