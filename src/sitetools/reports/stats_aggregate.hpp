#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/fields.hpp"
#include "sitetools/reports/access_line.hpp"
#include "sitetools/reports/ua_classifier.hpp"
#include "sitetools/reports/visitor_set.hpp"

namespace tamrel::sitetools {

struct StatsSummary {
    std::int64_t uniqueVisitors = 0;  // distinct client addresses
    std::int64_t totalHits = 0;
    std::int64_t validRequests = 0;   // status 1 to 399
    std::int64_t failedRequests = 0;  // status 400 and above
    std::int64_t notFound = 0;        // status 404, also failed
    std::int64_t bandwidthBytes = 0;
    std::int64_t botHits = 0;
    std::int64_t botVisitors = 0;

    static constexpr auto fields() {
        using R = StatsSummary;
        return std::tuple{field("unique_visitors", &R::uniqueVisitors),
                          field("total_hits", &R::totalHits),
                          field("valid_requests", &R::validRequests),
                          field("failed_requests", &R::failedRequests),
                          field("not_found", &R::notFound),
                          field("bandwidth_bytes", &R::bandwidthBytes),
                          field("bot_hits", &R::botHits),
                          field("bot_visitors", &R::botVisitors)};
    }
};

struct SeriesPoint {
    std::int64_t t = 0;  // bucket start, Unix seconds
    std::int64_t hits = 0;
    std::int64_t visitors = 0;
    std::int64_t bytes = 0;

    static constexpr auto fields() {
        using R = SeriesPoint;
        return std::tuple{field("t", &R::t), field("hits", &R::hits),
                          field("visitors", &R::visitors), field("bytes", &R::bytes)};
    }
};

struct MetricRow {
    std::string name;
    std::int64_t hits = 0;
    std::int64_t visitors = 0;
    std::int64_t bytes = 0;

    static constexpr auto fields() {
        using R = MetricRow;
        return std::tuple{field("name", &R::name), field("hits", &R::hits),
                          field("visitors", &R::visitors), field("bytes", &R::bytes)};
    }
};

// The width of the series' buckets for a window of `span` seconds: 5 minutes up to 3 hours, an
// hour up to 2 days, a day up to 92 days, a week up to 400 days, 30 days above.
struct BucketWidth {
    std::int64_t seconds;
    std::string_view name;  // "5min", "hour", "day", "week" or "month"
};
BucketWidth bucketWidthFor(std::int64_t span);

// The counts of one statistics request. Memory grows with the distinct client addresses and the
// buckets that hold lines, not with the number of lines: each line is counted into its bucket as
// it comes, at the finest width the window may still need, and the buckets are merged into wider
// ones when an earlier line widens the window.
class StatsAgg {
  public:
    // `since` (0 or less: none) and `until` bound the window of the lines to come.
    StatsAgg(std::int64_t since, std::int64_t until);

    // Counts one line of the window: `bot` says whether its visitor is a bot and which.
    void add(const AccessLine& line, BotClassification bot);

    bool empty() const { return summary_.totalHits == 0; }
    std::int64_t earliest() const { return earliest_; }  // of the lines added; 0 when none
    const StatsSummary& summary() const { return summary_; }

    // The bucket width of the series from `since` (0 or less: the earliest line) to `until`.
    BucketWidth seriesWidth(std::int64_t since, std::int64_t until) const;

    // One point per bucket from the bucket of `since` (0 or less: the earliest line) to the
    // bucket of `until`, empty ones included, at most 2001.
    std::vector<SeriesPoint> series(std::int64_t since, std::int64_t until) const;

    // The bots by hits, highest first, at most `limit`.
    std::vector<MetricRow> topBotRows(size_t limit) const;

  private:
    struct Bucket {
        std::int64_t hits = 0;
        std::int64_t bytes = 0;
        VisitorSet visitors;
    };
    struct BotStat {
        std::int64_t hits = 0;
        std::int64_t bytes = 0;
        VisitorSet visitors;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    std::uint32_t visitorId(std::string_view address);
    Bucket& bucketOf(std::int64_t t);
    void widenTo(std::int64_t width);

    std::int64_t since_;
    std::int64_t until_;
    StatsSummary summary_;
    bool anyLine_ = false;
    std::int64_t earliest_ = 0;
    std::int64_t latest_ = 0;
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> visitorIds_;
    std::vector<bool> botVisitor_;  // by visitor id
    std::map<std::string_view, BotStat> bots_;
    std::int64_t width_ = 0;  // of the buckets held; 0 before the first line
    std::map<std::int64_t, Bucket> buckets_;
    std::map<std::int64_t, Bucket>::iterator lastBucket_ = buckets_.end();
};

}  // namespace tamrel::sitetools
