#include "sitetools/reports/stats_handler.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/line_reader.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/reports/customer_logs.hpp"
#include "sitetools/reports/goaccess_report.hpp"
#include "sitetools/reports/stats_aggregate.hpp"
#include "sitetools/reports/ua_classifier.hpp"

namespace tamrel::sitetools {

namespace {

constexpr size_t maxLineLength = size_t{1} << 20;
constexpr size_t writeBufferSize = size_t{64} << 10;

struct StatsDataRequest {
    std::string username;
    std::string domain;
    std::int64_t since = 0;
    std::int64_t until = 0;

    static constexpr auto fields() {
        using R = StatsDataRequest;
        return std::tuple{requiredField("username", &R::username), field("domain", &R::domain),
                          field("since", &R::since), field("until", &R::until)};
    }
};

// Appends lines to the temporary log for goaccess through a buffer; the first write error is
// kept and later lines are dropped.
class LineSink {
  public:
    LineSink(int fd, const std::string& path) : fd_(fd), path_(path) {
        buffer_.reserve(writeBufferSize + maxLineLength + 1);
    }

    void append(std::string_view line) {
        buffer_.append(line);
        buffer_.push_back('\n');
        if (buffer_.size() >= writeBufferSize) flush();
    }

    // Writes what is buffered; the first error of all the writes, if any.
    Result<void> flush() {
        if (!buffer_.empty() && failed_.empty()) {
            if (auto ok = fs::writeAll(fd_, buffer_, path_); !ok) failed_ = ok.error().text();
        }
        buffer_.clear();
        if (!failed_.empty()) return fail(failed_);
        return {};
    }

  private:
    int fd_;
    const std::string& path_;
    std::string buffer_;
    std::string failed_;
};

bool invalidUsername(http::Context& ctx, const std::string& user) {
    if (patterns::matches(patterns::statsUsernamePattern(), user)) return false;
    ctx.envelope(400, nullptr, "invalid username", "Benutzername ist ungültig");
    return true;
}

// The counts of each row, keyed by the row's own label (its name or its bucket start).
template <class Row, class Label>
Json countsJson(const std::vector<Row>& rows, const char* labelKey, Label Row::*label) {
    Json list = Json::array();
    for (const Row& row : rows) {
        Json item = Json::object();
        item[labelKey] = row.*label;
        item["hits"] = row.hits;
        item["visitors"] = row.visitors;
        item["bytes"] = row.bytes;
        list.push_back(std::move(item));
    }
    return list;
}

Json rowsJson(const std::vector<MetricRow>& rows) {
    return countsJson(rows, "name", &MetricRow::name);
}

Json summaryJson(const StatsSummary& s) {
    Json summary = Json::object();
    summary["unique_visitors"] = s.uniqueVisitors;
    summary["total_hits"] = s.totalHits;
    summary["valid_requests"] = s.validRequests;
    summary["failed_requests"] = s.failedRequests;
    summary["not_found"] = s.notFound;
    summary["bandwidth_bytes"] = s.bandwidthBytes;
    summary["bot_hits"] = s.botHits;
    summary["bot_visitors"] = s.botVisitors;
    return summary;
}

// Counts the lines of one log inside [since, until] and passes them on to `sink`. A file that
// cannot be opened is skipped; a line over 1 MiB ends its file there.
void readLog(std::string_view user, std::string_view name, std::int64_t since, std::int64_t until,
             StatsAgg& agg, UAClassifier& classifier, LineSink& sink) {
    auto fd = openCustomerLog(user, name);
    if (!fd) return;
    host::LineReader reader(fd->get(), maxLineLength);
    while (auto line = reader.next()) {
        auto parsed = parseCombinedLine(*line);
        if (!parsed) continue;
        if ((since > 0 && parsed->time < since) || parsed->time > until) continue;
        BotClassification bot = classifier.classify(extractLastQuoted(*line));
        if (!bot.isBot) bot = isScanPath(parsed->path);
        agg.add(*parsed, bot);
        sink.append(*line);
    }
}

}  // namespace

void StatsHandler::Domains(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (invalidUsername(ctx, user)) return;
    Json domains = Json::array();
    for (const std::string& name : listAccessLogs(user)) domains.push_back(accessLogDomain(name));
    ctx.envelope(200, std::move(domains), nullptr, "OK");
}

void StatsHandler::StatsData(http::Context& ctx) const {
    auto req = ctx.bindJson<StatsDataRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (invalidUsername(ctx, req->username)) return;
    if (!req->domain.empty() && !patterns::matches(patterns::domainNamePattern(), req->domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain ist ungültig");
    }
    const std::string& user = req->username;
    std::vector<std::string> files;
    if (!req->domain.empty()) {
        files.push_back(fmt::format("{}.access.log", req->domain));
    } else {
        files = listAccessLogs(user);
        if (files.empty()) {
            return ctx.envelope(404, nullptr, "no access logs", "Keine Access-Logs gefunden");
        }
    }
    std::int64_t until = req->until > 0 ? req->until
                                        : std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
    std::int64_t since = req->since;

    auto window = fs::TempFile::create("tamrel-stats-", ".log");
    if (!window)
        return ctx.envelope(500, nullptr, window.error().text(), "Temp-Datei fehlgeschlagen");
    StatsAgg agg(since, until);
    UAClassifier classifier;
    LineSink sink(window->fd().get(), window->path());
    for (const std::string& name : files) readLog(user, name, since, until, agg, classifier, sink);
    Result<void> written = sink.flush();
    window->fd().reset();

    Json data = Json::object();
    data["since"] = since > 0 ? since : agg.earliest();
    data["until"] = until;
    data["bucket"] = "day";
    data["summary"] = summaryJson(agg.summary());
    data["series"] = Json::array();
    GoAccessLists lists;
    if (!agg.empty()) {
        data["bucket"] = agg.seriesWidth(since, until).name;
        data["series"] = countsJson(agg.series(since, until), "t", &SeriesPoint::t);
        auto report = written ? runGoAccessJSON(window->path(), ctx.stopToken())
                              : Result<GoAccessLists>(std::unexpected(written.error()));
        if (report) {
            lists = std::move(*report);
        } else {
            logWarn("goaccess json run failed — serving summary/series only",
                    {{"error", report.error().text()}});
        }
    }
    data["top_pages"] = rowsJson(lists.topPages);
    data["not_found"] = rowsJson(lists.notFound);
    data["referrers"] = rowsJson(lists.referrers);
    data["browsers"] = rowsJson(lists.browsers);
    data["operating_systems"] = rowsJson(lists.os);
    data["status_codes"] = rowsJson(lists.statusCodes);
    data["countries"] = rowsJson(lists.countries);
    data["bots"] = rowsJson(agg.topBotRows(10));
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

}  // namespace tamrel::sitetools
