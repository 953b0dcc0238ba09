#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sitelogs/site_log_paths.hpp"
#include "sitetools/reports/site_diagnostics.hpp"

namespace tamrel::sitetools {

// The health report of `user`'s site `domain` (both checked by the route): whether the customer's
// own FPM master has its pool file (`fpmPool`, by default runtimes::customerFPMPoolPath) and its
// unit is active, the PHP fatals, 5xx answers and slow scripts among the last lines of the logs
// below `logsRoot`/<user>, and the quota figures from "repquota -u /". A step that finds nothing
// leaves its values as they are.
SiteDiagnosticsResult diagnoseSite(const std::string& user, const std::string& domain,
                                   std::string_view logsRoot = sitelogs::siteLogsRoot,
                                   std::optional<std::string> fpmPool = std::nullopt);

}  // namespace tamrel::sitetools
