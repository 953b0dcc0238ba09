#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tamrel::security {

// Where a date stands for `now`: past once `now` is later than it; near when not past but later
// than the date moved back six calendar months (a day the month lacks rolls over into the next
// month, so 31 December moves back to 1 July); otherwise ahead.
enum class EOLState { ahead, near, past };
EOLState eolState(std::chrono::sys_days eol, std::chrono::system_clock::time_point now);

// The date moved back `months` calendar months, rolling over like eolState's.
std::chrono::sys_days monthsBefore(std::chrono::sys_days date, int months);

// A branch text ("8.2") as a number that orders branches (8.02); none when the text, trimmed and
// cut at its first ".", is not two decimal integers.
std::optional<double> phpVersionOrder(std::string_view branch);

// True for a branch older than every branch of the PHP end-of-life table (patterns/tables.hpp).
bool phpVersionBelowKnown(std::string_view branch);

// True for a VERSION_ID that, trimmed, is a decimal integer below every release of the Debian
// end-of-life table.
bool debianVersionBelowKnown(std::string_view versionId);

}  // namespace tamrel::security
