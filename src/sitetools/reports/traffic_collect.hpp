#pragma once

#include <string_view>

#include "core/sitelogs/site_log_paths.hpp"
#include "sitetools/reports/traffic.hpp"

namespace tamrel::sitetools {

// The traffic of `user` (already checked: no "/" or ".."), summed over the access logs of the
// user's directory in the log tree at `logsRoot`. A log that cannot be opened or read is passed
// over with a warning. Logs the totals.
TrafficTotals collectTraffic(std::string_view user,
                             std::string_view logsRoot = sitelogs::siteLogsRoot);

}  // namespace tamrel::sitetools
