#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "sitetools/reports/stats_aggregate.hpp"

namespace tamrel::sitetools {

// Which statistics to compute: one site's ("domain") or all the customer's, over the lines in
// [since, until] (Unix seconds; since 0: from the first line, until 0: up to now). The user and
// the domain are checked by the route.
struct StatsQuery {
    std::string username;
    std::string domain;
    std::int64_t since = 0;
    std::int64_t until = 0;

    static constexpr auto fields() {
        using R = StatsQuery;
        return std::tuple{requiredField("username", &R::username),
                          field("domain", &R::domain).domain(), field("since", &R::since),
                          field("until", &R::until)};
    }
};

// The statistics as the route answers them.
struct StatsReport {
    std::int64_t since = 0;  // the query's, or the first line's time when it gave none
    std::int64_t until = 0;
    std::string bucket = "day";  // the series' bucket width (stats_aggregate.hpp)
    StatsSummary summary;
    std::vector<SeriesPoint> series;
    // goaccess's top lists; empty when there are no lines or goaccess failed.
    std::vector<MetricRow> topPages;
    std::vector<MetricRow> notFound;
    std::vector<MetricRow> referrers;
    std::vector<MetricRow> browsers;
    std::vector<MetricRow> operatingSystems;
    std::vector<MetricRow> statusCodes;
    std::vector<MetricRow> countries;
    std::vector<MetricRow> bots;  // the agent's own count, top 10

    static constexpr auto fields() {
        using R = StatsReport;
        return std::tuple{field("since", &R::since),
                          field("until", &R::until),
                          field("bucket", &R::bucket),
                          field("summary", &R::summary),
                          field("series", &R::series),
                          field("top_pages", &R::topPages),
                          field("not_found", &R::notFound),
                          field("referrers", &R::referrers),
                          field("browsers", &R::browsers),
                          field("operating_systems", &R::operatingSystems),
                          field("status_codes", &R::statusCodes),
                          field("countries", &R::countries),
                          field("bots", &R::bots)};
    }
};

// Reads the access logs of the query below `logsRoot`/<user> (a log that cannot be opened is
// skipped), counts the lines in the window itself and has goaccess make the top lists from them;
// a failed goaccess run is logged and leaves the lists empty. Refuses 404 "no access logs" when
// the customer has none (all sites asked for) and 500 when the window's temporary file cannot be
// made. `stop` ends the goaccess run early.
Outcome<StatsReport> collectStats(const StatsQuery& query, std::stop_token stop,
                                  std::string_view logsRoot = sitelogs::siteLogsRoot);

}  // namespace tamrel::sitetools
