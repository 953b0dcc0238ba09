/*
 * Answers the two system log requests, one as JSON entries with levels, the other as a text
 * attachment. Both go through requestedLines, which checks the type and the line count, reads the
 * log and applies the filter. When it returns nothing, the error answer has already been sent, so
 * the handlers just return.
 */
#include <time.h>

#include <string>

#include <fmt/format.h>

#include "core/http/content_disposition.hpp"
#include "core/http/context.hpp"
#include "hostadmin/error_answer.hpp"
#include "hostadmin/system_logs/read_system_log.hpp"
#include "hostadmin/system_logs/system_logs_handler.hpp"

namespace tamrel::hostadmin {

namespace {

// The lines a request asks for, or nothing after an error answer. `unknownType` is the error
// text for a type the table does not hold.
std::optional<std::vector<std::string>> requestedLines(http::Context& ctx,
                                                       const std::string& unknownType) {
    std::string_view type = ctx.query("type").value_or("");
    const auto& sources = systemLogSpecs();
    auto source = sources.find(type);
    // A missing type arrives as empty text, which is no key of the table, and gets the same 400.
    if (source == sources.end()) {
        errorAnswer(ctx, 400, unknownType, "Bad Request");
        return std::nullopt;
    }
    auto count = parseLines(ctx.query("lines").value_or(""));
    if (!count) {
        errorAnswer(ctx, 400, count.error().text(), "Bad Request");
        return std::nullopt;
    }
    auto lines = readLog(source->second, *count, ctx.query("since").value_or(""),
                         ctx.query("until").value_or(""), ctx.stopToken());
    if (!lines) {
        errorAnswer(ctx, 500, "read log: " + lines.error().text(), "Internal Server Error");
        return std::nullopt;
    }
    std::string_view filter = ctx.query("filter").value_or("");
    // The filter runs after the count has been applied: with lines=200 and three matches among
    // those 200, the answer has three lines, and older matches are not looked for.
    if (!filter.empty()) return filterLines(*lines, filter);
    return std::move(*lines);
}

// "20260315-081500", the agent's local time.
std::string localStamp() {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // The stamp takes 15 characters and a terminating null for a four-digit year, well within the
    // buffer.
    char buf[32];
    ::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

}  // namespace

void SystemLogsHandler::GetLogs(http::Context& ctx) const {
    std::string_view type = ctx.query("type").value_or("");
    auto lines =
        requestedLines(ctx, fmt::format("unknown log type: {} — valid: {}",
                                        dumpJson(Json(std::string(type))), systemLogTypeNames()));
    if (!lines) return;
    SystemLogAnswer answer{.Entries = parseEntries(*lines), .Type = std::string(type)};
    // Counts the entries sent, after limit and filter, not the lines of the whole log.
    answer.Total = answer.Entries.size();
    ctx.envelope(200, toJson(answer), nullptr, "OK");
}

void SystemLogsHandler::DownloadLogs(http::Context& ctx) const {
    auto lines = requestedLines(ctx, "unknown log type");
    if (!lines) return;
    std::string body;
    for (size_t i = 0; i < lines->size(); ++i) {
        // The line feed goes between lines, so the body does not end with one, and no lines give
        // an empty body.
        if (i > 0) body += '\n';
        body += (*lines)[i];
    }
    // Comes after requestedLines has succeeded, so the type is one of the table's keys here and
    // the file name can't hold other request text.
    const std::string name = fmt::format("{}-{}.log", ctx.query("type").value_or(""), localStamp());
    ctx.setHeader("Content-Disposition", "attachment; filename=" + name);
    ctx.text(200, "text/plain; charset=utf-8", std::move(body));
}

}  // namespace tamrel::hostadmin
