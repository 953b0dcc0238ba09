/*
 * Answers the HTTP requests that work on an installation's database: replacing URLs, optimizing,
 * exporting and importing. Each handler binds the JSON body, locates the installation and then
 * calls one wp-cli task. When binding or locating gives nothing, the answer has already been sent
 * and the handler just returns. Results go out as an envelope, except for the export, which is
 * streamed as a download.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/http/streamed_download.hpp"
#include "wordpress/database/wp_database_tasks.hpp"
#include "wordpress/database/wp_private_export.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// The two URLs have to be present but get no further rule here; searchReplaceWPUrls refuses one
// that begins with "-".
struct WPSearchReplaceRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string oldUrl;
    std::string newUrl;
    static constexpr auto fields() {
        using R = WPSearchReplaceRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("old_url", &R::oldUrl),
                          requiredField("new_url", &R::newUrl)};
    }
};

// The path() rule on sql_path does not settle whether the file is there: importWPDatabase finds
// that out with the customer's rights.
struct WPImportRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string sqlPath;
    static constexpr auto fields() {
        using R = WPImportRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("sql_path", &R::sqlPath).path()};
    }
};

}  // namespace

void WordPressHandler::SearchReplace(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPSearchReplaceRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    auto replaced = searchReplaceWPUrls(*site, req->oldUrl, req->newUrl);
    // The refusal brings its own status and message, 400 for a URL that looks like an option and
    // 500 for a failed run, so none is chosen here.
    if (!replaced) return answerRefusal(ctx, replaced.error());
    ctx.envelope(200, tamrel::toJson(*replaced), nullptr, "URL-Ersetzung abgeschlossen");
}

void WordPressHandler::DBOptimize(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto optimized = optimizeWPDatabase(*site);
    // optimizeWPDatabase gives a plain error without a status or a message for the user, so both
    // are added here.
    if (!optimized) {
        return ctx.envelope(500, nullptr, optimized.error().text(),
                            "DB-Optimierung fehlgeschlagen");
    }
    ctx.envelope(200, tamrel::toJson(*optimized), nullptr, "Datenbank optimiert");
}

void WordPressHandler::ExportDB(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    // The dump streams to the panel as wp-cli writes it.
    (void)http::streamDownload(ctx, "wp_db_" + wpLocalStamp("%Y-%m-%d_%H%M%S") + ".sql",
                               "application/sql", "DB-Export fehlgeschlagen",
                               [&](const http::PieceSink& sink) {
                                   // The lambda refers to the located site and the context in this
                                   // stack frame, so it must not be kept beyond this call. The
                                   // context's stop token goes along to wp-cli so that a stopped
                                   // request can end the dump as well.
                                   return exportWPDatabase(*site, sink, ctx.stopToken());
                               });
}

void WordPressHandler::ImportDB(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPImportRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // Outcome<void> carries nothing on success, hence the null data below; a refusal comes with
    // its own status, 400 for a file that is not found and 500 for a failed import.
    if (auto imported = importWPDatabase(*site, req->sqlPath); !imported) {
        return answerRefusal(ctx, imported.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich importiert");
}

}  // namespace tamrel::wordpress
