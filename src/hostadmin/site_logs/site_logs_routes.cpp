/*
 * Implements the log routes of LogsHandler on top of the tail, download, listing and clean-up
 * functions. The GET routes get their log from siteLogQuery, the clean-up routes their user from
 * cleanupUser. Both helpers have already answered when they return nothing, so a route then just
 * returns; a second envelope would follow the refusal.
 */
#include <cerrno>
#include <string>
#include <tuple>

#include "core/customer/refusal_answer.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/sitelogs/customer_logs.hpp"
#include "core/text/ascii.hpp"
#include "hostadmin/site_logs/filter_tail.hpp"
#include "hostadmin/site_logs/log_cleanup.hpp"
#include "hostadmin/site_logs/log_download.hpp"
#include "hostadmin/site_logs/logs_handler.hpp"
#include "hostadmin/site_logs/rotated_logs.hpp"
#include "hostadmin/site_logs/site_log_answers.hpp"
#include "hostadmin/site_logs/site_log_query.hpp"

namespace tamrel::hostadmin {

namespace {

// The body of both clean-up requests, which name the customer here and not in the path.
struct cleanupLogsRequest {
    std::string Username;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &cleanupLogsRequest::Username)};
    }
};

// The user name of a clean-up body, or nothing after the refusal's answer.
std::optional<std::string> cleanupUser(http::Context& ctx, std::string_view webRoot) {
    auto req = ctx.bindJson<cleanupLogsRequest>();
    if (!req) {
        ctx.envelope(400, nullptr, "invalid_body", "Ungültige Anfrage");
        return std::nullopt;
    }
    if (!patterns::matches(patterns::customerUsernamePattern(), req->Username)) {
        ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
        return std::nullopt;
    }
    // A name without an account is admitted, so logs left behind by a removed account can still be
    // emptied.
    if (!customer::admitManagedCustomer(ctx, req->Username, webRoot,
                                        customer::MissingAccount::allow)) {
        return std::nullopt;
    }
    // The explicit move is needed: a member of the bound request is not moved implicitly on
    // return, as a local variable would be.
    return std::move(req->Username);
}

}  // namespace

void LogsHandler::FilterTail(http::Context& ctx) const {
    auto query = siteLogQuery(ctx, webRoot);
    if (!query) return;
    TailFilter filter{.lines = tailLineCount(ctx.query("lines").value_or("")),
                      .text = text::toLowerAscii(ctx.query("filter").value_or("")),
                      .status = std::string(ctx.query("status").value_or(""))};
    const std::string name = query->logName();
    const std::string path = sitelogs::customerLogPath(query->user, name);
    auto fd = sitelogs::openCustomerLog(query->user, name);
    // Must come before the general failure check below, which would turn a log that does not exist
    // yet into a 500.
    if (!fd && errorIs(fd.error(), ErrorCode::notFound)) {
        return ctx.envelope(200, toJson(SiteLogTail{.Path = path}), nullptr,
                            "Log-Datei nicht vorhanden");
    }
    if (!fd) {
        return ctx.envelope(500, nullptr, fd.error().text(),
                            "Log-Datei konnte nicht gelesen werden");
    }
    // Reading goes through the handle; the path only names the file in error texts.
    auto tail = filterTail(fd->get(), path, filter, ctx.stopToken());
    if (!tail) {
        return ctx.envelope(500, nullptr, tail.error().text(),
                            "Log-Datei konnte nicht gelesen werden");
    }
    // Matched can exceed the number of lines sent: with a limit of 200 and 350 passing lines, the
    // last 200 go out with a count of 350.
    ctx.envelope(200,
                 toJson(SiteLogTail{
                     .Lines = std::move(tail->lines), .Path = path, .Matched = tail->matched}),
                 nullptr, "OK");
}

void LogsHandler::Download(http::Context& ctx) const {
    auto query = siteLogQuery(ctx, webRoot);
    if (!query) return;
    // An absent parameter becomes the empty text, which selects the live log.
    answerLogDownload(ctx, *query, ctx.query("file").value_or(""));
}

void LogsHandler::Rotation(http::Context& ctx) const {
    auto query = siteLogQuery(ctx, webRoot);
    if (!query) return;
    Json data;  // null when no entry qualified
    for (const rotatedLogEntry& entry : rotatedLogs(query->user, query->logName())) {
        data.push_back(toJson(entry));
    }
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void LogsHandler::CleanupSiteLogs(http::Context& ctx) const {
    auto user = cleanupUser(ctx, webRoot);
    if (!user) return;
    // A directory that cannot be opened also ends here, as a 200 with both figures 0.
    ctx.envelope(200, toJson(siteLogsCleaned(cleanupSiteLogs(*user))), nullptr, "OK");
}

void LogsHandler::CleanupPHPErrorLog(http::Context& ctx) const {
    auto user = cleanupUser(ctx, webRoot);
    if (!user) return;
    auto freed = cleanupPHPErrorLog(*user);
    // A missing log is no failure: it arrives as 0 freed bytes and is answered with 200.
    if (!freed) {
        return ctx.envelope(500, nullptr, "stat_failed", "Log konnte nicht gelesen werden");
    }
    // Whole KiB only: 2047 freed bytes are reported as 1, and 1023 as 0.
    ctx.envelope(200, toJson(PHPErrorLogCleaned{.FreedKB = *freed / 1024}), nullptr, "OK");
}

}  // namespace tamrel::hostadmin
