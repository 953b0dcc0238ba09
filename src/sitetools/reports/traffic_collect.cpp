/*
 * Adds up the traffic of all access logs of one customer, file by file, where a failing log costs
 * only its own share.
 */
#include "sitetools/reports/traffic_collect.hpp"

#include <string>

#include "core/log/log.hpp"
#include "core/sitelogs/customer_logs.hpp"

namespace tamrel::sitetools {

namespace {

Result<TrafficTotals> readCustomerLog(std::string_view user, const std::string& name,
                                      std::string_view logsRoot) {
    auto fd = sitelogs::openCustomerLog(user, name, logsRoot);
    if (!fd) return std::unexpected(fd.error());
    // The descriptor's owner stays in scope until parsing is done, as parseAccessLog gets only the
    // bare number.
    return parseAccessLog(fd->get(), sitelogs::customerLogPath(user, name));
}

}  // namespace

TrafficTotals collectTraffic(std::string_view user, std::string_view logsRoot) {
    TrafficTotals totals;
    for (const std::string& name : sitelogs::listAccessLogs(user, logsRoot)) {
        auto file = readCustomerLog(user, name, logsRoot);
        if (!file) {
            logWarn(
                "failed to parse access log",
                {{"error", file.error().text()}, {"file", sitelogs::customerLogPath(user, name)}});
            // Nothing of this file is counted, not even lines read before the error, because
            // parseAccessLog returns either complete totals or an error.
            continue;
        }
        totals.add(*file);
    }
    logInfo("traffic data collected", {{"username", user},
                                       {"outbound_bytes", totals.outboundBytes},
                                       {"requests", totals.requests}});
    return totals;
}

}  // namespace tamrel::sitetools
