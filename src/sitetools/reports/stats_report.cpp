/*
 * Builds the statistics report in one pass over the customer's logs. Each line that parses and
 * lies in the window is classified, counted in StatsAgg and copied to a temporary log. Once that
 * log is flushed, goaccess makes the top lists from it, so lists and counts rest on the same
 * lines. The summary, series and bots come from StatsAgg and are answered even when writing or
 * goaccess fails.
 */
#include "sitetools/reports/stats_report.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/line_reader.hpp"
#include "core/log/log.hpp"
#include "core/sitelogs/customer_logs.hpp"
#include "sitetools/reports/goaccess_report.hpp"
#include "sitetools/reports/ua_classifier.hpp"

namespace tamrel::sitetools {

namespace {

constexpr size_t maxLineLength = size_t{1} << 20;
constexpr size_t writeBufferSize = size_t{64} << 10;

// Appends lines to the temporary log for goaccess through a buffer; the first write error is
// kept and later lines are dropped.
class LineSink {
  public:
    LineSink(int fd, const std::string& path) : fd_(fd), path_(path) {
        // Room for the worst case without reallocation: append leaves at most 65535 bytes waiting,
        // and one line of up to 1 MiB plus its newline may follow.
        buffer_.reserve(writeBufferSize + maxLineLength + 1);
    }

    void append(std::string_view line) {
        buffer_.append(line);
        buffer_.push_back('\n');
        if (buffer_.size() >= writeBufferSize) flush();
    }

    // Writes what is buffered; the first error of all the writes, if any.
    Result<void> flush() {
        // After a failure nothing more is written, but callers may go on appending, so counting is
        // not interrupted. There is no flush on destruction: the last lines reach the file only if
        // the owner calls this at the end.
        if (!buffer_.empty() && failed_.empty()) {
            if (auto ok = fs::writeAll(fd_, buffer_, path_); !ok) failed_ = ok.error().text();
        }
        // Cleared after a failed write too, which keeps memory bounded for the rest of the logs.
        buffer_.clear();
        if (!failed_.empty()) return fail(failed_);
        return {};
    }

  private:
    int fd_;
    // A reference, so the string given to the constructor must outlive the sink.
    const std::string& path_;
    std::string buffer_;
    std::string failed_;
};

// The lines of one log inside [since, until], counted and passed on to `sink`.
struct WindowReader {
    std::string_view logsRoot;
    std::string_view user;
    std::int64_t since;
    std::int64_t until;
    StatsAgg& agg;
    UAClassifier& classifier;
    LineSink& sink;

    // A file that cannot be opened is skipped; a line over 1 MiB ends its file there.
    void read(std::string_view name) {
        auto fd = sitelogs::openCustomerLog(user, name, logsRoot);
        if (!fd) return;
        host::LineReader reader(fd->get(), maxLineLength);
        while (auto line = reader.next()) {
            auto parsed = parseCombinedLine(*line);
            // Lines that do not parse are missing from the counts and from goaccess's input alike.
            if (!parsed) continue;
            if ((since > 0 && parsed->time < since) || parsed->time > until) continue;
            BotClassification bot = classifier.classify(extractLastQuoted(*line));
            // The user agent decides first and the path only for agents not known as bots, so curl
            // asking for a probed path is counted as curl, not as a vulnerability scan.
            if (!bot.isBot) bot = isScanPath(parsed->path);
            agg.add(*parsed, bot);
            sink.append(*line);
        }
    }
};

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Outcome<StatsReport> collectStats(const StatsQuery& query, std::stop_token stop,
                                  std::string_view logsRoot) {
    const std::string& user = query.username;
    std::vector<std::string> files;
    if (!query.domain.empty()) {
        // The log's existence is not checked here. If it cannot be opened, the reader skips it and
        // the report has zero counts, whereas asking for all sites without any log is refused.
        files.push_back(fmt::format("{}.access.log", query.domain));
    } else {
        files = sitelogs::listAccessLogs(user, logsRoot);
        if (files.empty())
            return tamrel::refuse(404, "no access logs", "Keine Access-Logs gefunden");
    }
    // Taken once before reading, so every file is cut at the same moment.
    const std::int64_t until = query.until > 0 ? query.until : nowSeconds();
    const std::int64_t since = query.since;

    auto window = fs::TempFile::create("tamrel-stats-", ".log");
    if (!window) return tamrel::refuse(500, window.error().text(), "Temp-Datei fehlgeschlagen");
    StatsAgg agg(since, until);
    UAClassifier classifier;
    LineSink sink(window->fd().get(), window->path());
    WindowReader reader{logsRoot, user, since, until, agg, classifier, sink};
    for (const std::string& name : files) reader.read(name);
    // Also brings up an earlier write error that append ignored. goaccess must not start before
    // this, or the buffered tail would be missing.
    Result<void> written = sink.flush();
    window->fd().reset();

    StatsReport report{
        .since = since > 0 ? since : agg.earliest(), .until = until, .summary = agg.summary()};
    GoAccessLists lists;
    // Without lines goaccess is not started, the series stays empty and the bucket keeps its
    // default "day".
    if (!agg.empty()) {
        // Both calls get the same window as the StatsAgg constructor, so the held buckets are
        // never wider than the series needs.
        report.bucket = agg.seriesWidth(since, until).name;
        report.series = agg.series(since, until);
        // A write error skips goaccess, since lists made from part of the lines would not fit the
        // summary. It then takes the same path as a failed run: a warning and empty lists.
        auto made = written ? runGoAccessJSON(window->path(), stop)
                            : Result<GoAccessLists>(std::unexpected(written.error()));
        if (made) {
            lists = std::move(*made);
        } else {
            logWarn("goaccess json run failed — serving summary/series only",
                    {{"error", made.error().text()}});
        }
    }
    report.topPages = std::move(lists.topPages);
    report.notFound = std::move(lists.notFound);
    report.referrers = std::move(lists.referrers);
    report.browsers = std::move(lists.browsers);
    report.operatingSystems = std::move(lists.os);
    report.statusCodes = std::move(lists.statusCodes);
    report.countries = std::move(lists.countries);
    report.bots = agg.topBotRows(10);
    return report;
}

}  // namespace tamrel::sitetools
