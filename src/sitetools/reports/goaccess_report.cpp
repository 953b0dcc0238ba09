/*
 * Gets the top lists of a site log from the external program goaccess. runGoAccessJSON lets it
 * write a JSON report into a temporary file and passes the text to parseGoAccessReport, which
 * calls topRows once for each panel. The helpers report an unexpected shape by throwing
 * ShapeError, which parseGoAccessReport turns into a failed Result, so one malformed panel fails
 * the whole report. Absent or null parts are no error and count as empty or 0.
 */
#include "sitetools/reports/goaccess_report.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_file.hpp"

namespace tamrel::sitetools {

namespace {

constexpr const char* countryDatabase = "/var/lib/tamrel/geoip/dbip-country-lite.mmdb";

// Carries the cause from metricCount and topRows straight to the catch in parseGoAccessReport; a
// new caller of these helpers needs such a catch too.
struct ShapeError {
    std::string what;
};

// The "count" of an item's metric ("hits", "visitors", "bytes"); 0 when absent.
std::int64_t metricCount(const Json& item, const char* metric) {
    auto found = item.find(metric);
    if (found == item.end() || found->is_null()) return 0;
    if (!found->is_object()) throw ShapeError{fmt::format("\"{}\" is not an object", metric)};
    auto count = found->find("count");
    if (count == found->end() || count->is_null()) return 0;
    // A fraction or a number in quotes is refused here, not converted.
    if (!count->is_number_integer())
        throw ShapeError{fmt::format("\"{}.count\" is not an integer", metric)};
    return count->get<std::int64_t>();
}

std::vector<MetricRow> topRows(const Json& report, const char* panelKey, size_t limit) {
    std::vector<MetricRow> rows;
    auto panel = report.find(panelKey);
    if (panel == report.end() || panel->is_null()) return rows;
    if (!panel->is_object()) throw ShapeError{fmt::format("\"{}\" is not an object", panelKey)};
    auto items = panel->find("data");
    if (items == panel->end() || items->is_null()) return rows;
    if (!items->is_array()) throw ShapeError{fmt::format("\"{}.data\" is not a list", panelKey)};
    for (const Json& item : *items) {
        if (!item.is_object())
            throw ShapeError{fmt::format("an item of \"{}\" is not an object", panelKey)};
        MetricRow row{.hits = metricCount(item, "hits"),
                      .visitors = metricCount(item, "visitors"),
                      .bytes = metricCount(item, "bytes")};
        if (rows.size() >= limit) continue;  // the rest is still checked for its shape
        auto data = item.find("data");
        row.name = data == item.end() ? "" : gaDataString(*data);
        // A skipped item does not use up the limit, so with a limit of 15 and one item named "-"
        // the sixteenth item still gets in.
        if (row.name.empty() || row.name == "-") continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::string gaDataString(const Json& data) {
    if (data.is_null()) return "";
    if (data.is_string()) return data.get<std::string>();
    // By default dump throws on invalid UTF-8; the replace handler puts a replacement character
    // there instead.
    std::string raw = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (data.is_number()) return raw;
    size_t first = raw.find_first_not_of('"');
    if (first == std::string::npos) return "";
    return raw.substr(first, raw.find_last_not_of('"') - first + 1);
}

Result<GoAccessLists> parseGoAccessReport(std::string_view text) {
    // With exceptions switched off, broken JSON comes back as a discarded value, which the next
    // line tests.
    Json report = Json::parse(text, nullptr, false);
    if (report.is_discarded()) return fail("goaccess json parse: not valid JSON");
    if (!report.is_object()) return fail("goaccess json parse: the report is not an object");
    try {
        return GoAccessLists{
            .topPages = topRows(report, "requests", 15),
            .notFound = topRows(report, "not_found", 15),
            .referrers = topRows(report, "referring_sites", 15),
            .browsers = topRows(report, "browsers", 10),
            .os = topRows(report, "os", 10),
            .statusCodes = topRows(report, "status_codes", 10),
            .countries = topRows(report, "geolocation", 15),
        };
    } catch (const ShapeError& e) {
        return failf("goaccess json parse: {}", e.what);
    }
}

Result<GoAccessLists> runGoAccessJSON(const std::string& logFile, std::stop_token stop) {
    auto output = fs::TempFile::create("tamrel-ga-", ".json");
    if (!output) return std::unexpected(output.error());
    output->fd().reset();  // goaccess writes it by its name
    std::vector<std::string> argv = {"goaccess",           logFile,         "--log-format=COMBINED",
                                     "--no-global-config", "--no-progress", "-o",
                                     output->path()};
    // The option is added only when the file exists. Without a "geolocation" panel in the report
    // the countries list is simply empty.
    struct stat st {};
    if (::stat(countryDatabase, &st) == 0) {
        argv.push_back(fmt::format("--geoip-database={}", countryDatabase));
    }
    // The report itself goes to the file named after "-o", so only stderr is captured, for the
    // error text below.
    exec::CheckedRun run =
        exec::runChecked(argv, {.capture = exec::Capture::stderrOnly, .stop = stop});
    // A program that did not start has no output to quote, so this case comes before the one that
    // adds said().
    if (!run.started) return failf("goaccess: {}", run.failure->text());
    if (!run.ok()) return failf("goaccess: {}: {}", run.failure->text(), run.said());
    // `output` owns the temporary file and has to stay in scope until this read is done.
    auto report = fs::readFile(output->path());
    if (!report) return wrap("read goaccess output", report.error());
    return parseGoAccessReport(*report);
}

}  // namespace tamrel::sitetools
