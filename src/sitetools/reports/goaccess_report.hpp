#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "sitetools/reports/stats_aggregate.hpp"

namespace tamrel::sitetools {

// The top lists the statistics take from goaccess's JSON report.
struct GoAccessLists {
    std::vector<MetricRow> topPages;     // "requests", 15
    std::vector<MetricRow> notFound;     // "not_found", 15
    std::vector<MetricRow> referrers;    // "referring_sites", 15
    std::vector<MetricRow> browsers;     // "browsers", 10
    std::vector<MetricRow> os;           // "os", 10
    std::vector<MetricRow> statusCodes;  // "status_codes", 10
    std::vector<MetricRow> countries;    // "geolocation", 15
};

// The lists from the text of goaccess's JSON report: each panel's items in goaccess's order, named
// by their "data", those named "" or "-" left out. A missing or null panel gives an empty list;
// a report of another shape fails with "goaccess json parse: <cause>".
Result<GoAccessLists> parseGoAccessReport(std::string_view report);

// An item's "data" as a name: a string's text, a number's digits as written, else the JSON text
// without the double quotes at its ends.
std::string gaDataString(const Json& data);

// Runs goaccess on the log `logFile` (combined format, no global configuration, the country
// database when the firewall's download has put it in place) into a temporary JSON report that
// is removed again on every path, and reads its lists. `stop` ends the run early.
Result<GoAccessLists> runGoAccessJSON(const std::string& logFile, std::stop_token stop = {});

}  // namespace tamrel::sitetools
