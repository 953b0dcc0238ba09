/*
 * Counts parsed access lines into a summary, per-bot totals and time buckets, then turns the
 * buckets into a series. Each line passes through add, which first settles the bucket width for
 * the window known so far and then adds the line to the bucket of its time. Addresses become small
 * numeric ids, which the visitor sets of buckets and bots share. The series and the bot rows are
 * built from these counts without changing them.
 */
#include "sitetools/reports/stats_aggregate.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "sitetools/reports/saturating_sum.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::int64_t day = 86400;
// Bounds the answer for far-apart limits. It is reached only with 30-day buckets, where 2001
// points cover about 164 years; the narrower widths stay below 100 points.
constexpr size_t maxPoints = 2001;

// Buckets start at multiples of their width counted from the epoch (division truncates, as for
// the series itself), so a bucket of 5 minutes, an hour or a day lies in exactly one bucket of
// every wider width.
std::int64_t bucketStart(std::int64_t t, std::int64_t width) {
    return t / width * width;
}

// `until` minus `since`, 0 when negative, the largest value when it does not fit.
std::int64_t spanOf(std::int64_t since, std::int64_t until) {
    std::int64_t span = 0;
    if (__builtin_sub_overflow(until, since, &span))
        return std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(0, span);
}

}  // namespace

BucketWidth bucketWidthFor(std::int64_t span) {
    // Limits are inclusive: 172800 seconds still gives hours, 172801 gives days.
    if (span <= 10800) return {300, "5min"};
    if (span <= 172800) return {3600, "hour"};
    if (span <= 7948800) return {day, "day"};
    if (span <= 34560000) return {604800, "week"};
    return {2592000, "month"};
}

StatsAgg::StatsAgg(std::int64_t since, std::int64_t until) : since_(since), until_(until) {}

std::uint32_t StatsAgg::visitorId(std::string_view address) {
    // Ids run 0, 1, 2 in the order addresses are first seen, so an id is also the index into
    // botVisitor_. The two must grow together.
    if (auto found = visitorIds_.find(address); found != visitorIds_.end()) return found->second;
    auto id = static_cast<std::uint32_t>(visitorIds_.size());
    visitorIds_.emplace(address, id);
    botVisitor_.push_back(false);
    return id;
}

// Week and month buckets are made from day buckets only when the series is built: neither holds
// a whole number of the other.
void StatsAgg::widenTo(std::int64_t width) {
    width = std::min(width, day);
    // Buckets only ever get wider, since merged counts cannot be split again. width_ starts at 0,
    // so the first line always sets it.
    if (width <= width_) return;
    width_ = width;
    std::map<std::int64_t, Bucket> wider;
    for (auto& [start, bucket] : buckets_) {
        // Works without loss because 300 divides 3600 and 3600 divides 86400. Going from hours to
        // days, the bucket at 93600 is added to the one at 86400.
        Bucket& into = wider[bucketStart(start, width_)];
        into.hits += bucket.hits;
        addSaturating(into.bytes, bucket.bytes);
        into.visitors.insertAll(bucket.visitors);
    }
    buckets_ = std::move(wider);
    // The old map's nodes are gone, so the remembered iterator must not be used again.
    lastBucket_ = buckets_.end();
}

StatsAgg::Bucket& StatsAgg::bucketOf(std::int64_t t) {
    std::int64_t start = bucketStart(t, width_);
    // Neighbouring lines often share a bucket, which saves the map lookup. Inserting into a map
    // leaves its iterators valid, so the remembered one survives new buckets.
    if (lastBucket_ == buckets_.end() || lastBucket_->first != start) {
        lastBucket_ = buckets_.try_emplace(start).first;
    }
    return lastBucket_->second;
}

void StatsAgg::add(const AccessLine& line, BotClassification bot) {
    std::int64_t t = line.time;
    if (!anyLine_ || t < earliest_) earliest_ = t;
    if (!anyLine_ || t > latest_) latest_ = t;
    anyLine_ = true;
    // Without a lower bound the window grows as earlier lines turn up. With until_ at 1000000, a
    // line at 995000 gives 5-minute buckets; a later one at 900000 makes the span 100000 and
    // merges them into hours. This must come before bucketOf, which divides by width_.
    std::int64_t lower = since_ > 0 ? since_ : earliest_;
    widenTo(bucketWidthFor(spanOf(lower, until_)).seconds);

    ++summary_.totalHits;
    addSaturating(summary_.bandwidthBytes, line.bytes);
    // A status of 0 or less counts in totalHits only.
    if (line.status >= 400) {
        ++summary_.failedRequests;
        if (line.status == 404) ++summary_.notFound;
    } else if (line.status >= 1) {
        ++summary_.validRequests;
    }
    std::optional<std::uint32_t> visitor;
    if (!line.client.empty()) visitor = visitorId(line.client);
    if (bot.isBot) {
        ++summary_.botHits;
        // The map keeps a view of the name, not a copy, so the name's text must outlive this
        // object.
        BotStat& stat = bots_[bot.name];
        ++stat.hits;
        addSaturating(stat.bytes, line.bytes);
        if (visitor) {
            // The flag counts an address once among the bot visitors, even if it appears under
            // several bot names.
            if (!botVisitor_[*visitor]) ++summary_.botVisitors;
            botVisitor_[*visitor] = true;
            stat.visitors.insert(*visitor);
        }
    }
    summary_.uniqueVisitors = static_cast<std::int64_t>(visitorIds_.size());

    Bucket& bucket = bucketOf(t);
    ++bucket.hits;
    addSaturating(bucket.bytes, line.bytes);
    if (visitor) bucket.visitors.insert(*visitor);
}

BucketWidth StatsAgg::seriesWidth(std::int64_t since, std::int64_t until) const {
    return bucketWidthFor(spanOf(since > 0 ? since : earliest_, until));
}

std::vector<SeriesPoint> StatsAgg::series(std::int64_t since, std::int64_t until) const {
    // The window should be the constructor's: for a shorter one the answer could need finer
    // buckets than those held.
    std::int64_t width = seriesWidth(since, until).seconds;
    if (since <= 0) since = earliest_;
    // The held buckets merged into buckets of the answer's width.
    std::map<std::int64_t, SeriesPoint> points;
    std::map<std::int64_t, VisitorSet> visitors;
    for (const auto& [start, bucket] : buckets_) {
        std::int64_t t = bucketStart(start, width);
        SeriesPoint& point = points[t];
        point.hits += bucket.hits;
        addSaturating(point.bytes, bucket.bytes);
        // Sets are merged rather than their sizes added, so an address seen on several days of a
        // week counts once in that week.
        visitors[t].insertAll(bucket.visitors);
    }
    std::vector<SeriesPoint> series;
    std::int64_t last = bucketStart(until, width);
    std::int64_t first = bucketStart(since, width);
    // With since 1000, until 1900 and width 300, the points are 900, 1200, 1500 and 1800.
    for (std::int64_t t = first; first <= last && series.size() < maxPoints; t += width) {
        SeriesPoint point{.t = t};
        if (auto found = points.find(t); found != points.end()) {
            point.hits = found->second.hits;
            point.bytes = found->second.bytes;
            point.visitors = static_cast<std::int64_t>(visitors[t].size());
        }
        series.push_back(point);
        if (t > last - width) break;  // also keeps t + width from overflowing
    }
    return series;
}

std::vector<MetricRow> StatsAgg::topBotRows(size_t limit) const {
    std::vector<MetricRow> rows;
    for (const auto& [name, stat] : bots_) {
        rows.push_back({.name = std::string(name),
                        .hits = stat.hits,
                        .visitors = static_cast<std::int64_t>(stat.visitors.size()),
                        .bytes = stat.bytes});
    }
    // Rows arrive in name order from the map, and the stable sort keeps that order among bots with
    // equal hits.
    std::ranges::stable_sort(rows, std::ranges::greater{}, &MetricRow::hits);
    if (rows.size() > limit) rows.resize(limit);
    return rows;
}

}  // namespace tamrel::sitetools
