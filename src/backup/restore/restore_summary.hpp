#pragma once

#include <optional>
#include <string_view>

#include "backup/report_text.hpp"

namespace tamrel::backup {

// The summary of a restic restore among the lines of its output and error output: the first line
// that, trimmed, begins with "{", is a JSON object and has "message_type" "summary". Nothing
// when there is no such line or it does not read as a summary (restic 0.14 prints none).
std::optional<ResticRestoreSummary> findRestoreSummary(std::string_view out, std::string_view err);

}  // namespace tamrel::backup
