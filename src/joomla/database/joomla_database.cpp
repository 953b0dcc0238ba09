/*
 * Serves the requests that optimize, export and import a Joomla site's database. Each handler
 * binds the JSON body, locates the site and hands the work to a function that returns a value or a
 * refusal. A failed bind or locate ends the handler without a further answer, whereas a refusal
 * from the database work is passed to answerRefusal.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/http/streamed_download.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/database/joomla_database_changes.hpp"
#include "joomla/database/joomla_database_export.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

namespace {

// The site's three fields plus the SQL file; all four are required.
struct JoomlaImportRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string sqlPath;
    static constexpr auto fields() {
        using R = JoomlaImportRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("sql_path", &R::sqlPath).path()};
    }
};

}  // namespace

void JoomlaHandler::DBOptimize(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto optimized = optimizeJoomlaDatabase(*site);
    if (!optimized) return answerRefusal(ctx, optimized.error());
    // With no tables, no OPTIMIZE statement was run and there is no client output, so a fixed text
    // is sent instead.
    if (optimized->tablesOptimized == 0) {
        return ctx.envelope(200, Json{{"output", "no tables found"}}, nullptr,
                            "Keine Tabellen gefunden");
    }
    ctx.envelope(200, toJson(*optimized), nullptr, "Datenbank optimiert");
}

void JoomlaHandler::ExportDB(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    // Runs before the download starts, so an unreadable configuration or a missing database name
    // can still be answered as a refusal.
    auto exported = prepareJoomlaExport(*site);
    if (!exported) return answerRefusal(ctx, exported.error());
    // The dump streams as mysqldump writes it.
    (void)http::streamDownload(ctx, exported->fileName, "application/sql",
                               "DB-Export fehlgeschlagen", [&](const http::PieceSink& sink) {
                                   // Uses `exported` and `site` by reference, so both must outlive
                                   // the transfer. A dump that fails is logged inside stream.
                                   return exported->stream(*site, sink, ctx.stopToken());
                               });
}

void JoomlaHandler::ImportDB(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaImportRequest>();
    if (!req) return;
    // Only the site's fields go to locate; the SQL path is checked later, by importJoomlaDatabase.
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    if (auto imported = importJoomlaDatabase(*site, req->sqlPath, ctx.stopToken()); !imported) {
        return answerRefusal(ctx, imported.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich importiert");
}

}  // namespace tamrel::joomla
