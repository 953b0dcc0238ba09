/*
 * Serves the requests that optimize, export and import an installation's database. Each handler
 * binds its request, locates the installation and then hands the work to a database function,
 * turning its error into the answer. Optimize and import answer when the work is done, while
 * export sends the dump as it is produced. When locate gives nothing, the handlers return without
 * an answer of their own, as locate was given the context.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/http/streamed_download.hpp"
#include "core/log/log.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_database_changes.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_handler.hpp"
#include "wordpress/wp_private_export.hpp"

namespace tamrel::joomla {

namespace {

// The three fields that locate an installation, plus the SQL file to import; all four are
// required.
struct JoomlaImportRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string sqlPath;
    static constexpr auto fields() {
        using R = JoomlaImportRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("sql_path", &R::sqlPath)};
    }
};

}  // namespace

void JoomlaHandler::DBOptimize(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto optimized = optimizeJoomlaDatabase(*site);
    if (!optimized) return answerRefusal(ctx, optimized.error());
    // A database without tables is a success, told apart only by its output and message.
    if (optimized->tablesOptimized == 0) {
        return ctx.envelope(200, Json{{"output", "no tables found"}}, nullptr,
                            "Keine Tabellen gefunden");
    }
    ctx.envelope(200, toJson(*optimized), nullptr, "Datenbank optimiert");
}

void JoomlaHandler::ExportDB(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    // Configuration, database name and account are settled before the download starts, while a
    // plain error envelope can still be sent.
    auto config = joomlaConfigOrRefusal(*site);
    if (!config) return answerRefusal(ctx, config.error());
    if (config->db().empty()) {
        return ctx.envelope(500, nullptr, "db name not found", "Datenbankname nicht gefunden");
    }
    // The dump callback holds db and config by reference, so both must live until streamDownload
    // returns; db also owns the option file the client reads its account from.
    auto db = JoomlaDB::open(*config);
    if (!db) return ctx.envelope(500, nullptr, db.error().text(), "DB-Export fehlgeschlagen");
    // The dump streams as mysqldump writes it.
    auto exported = http::streamDownload(
        ctx, "joomla_db_" + wordpress::wpLocalStamp("%Y-%m-%d_%H%M%S") + ".sql", "application/sql",
        "DB-Export fehlgeschlagen",
        [&](const http::PieceSink& sink) { return db->dump(config->db(), sink, ctx.stopToken()); });
    // Only logged here: streamDownload has the context and the failure message, and part of the
    // dump may already have been sent.
    if (!exported) {
        logWarn("joomla db export failed",
                {{"path", site->dir}, {"error", exported.error().text()}});
        return;
    }
    logInfo("joomla db exported", {{"path", site->dir}, {"db", config->db()}});
}

void JoomlaHandler::ImportDB(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaImportRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    // locate takes a details request, so the three location fields are copied into one and sqlPath
    // stays out.
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    // The import runs inside the request with its stop token, so the success answer is sent only
    // after it has finished.
    if (auto imported = importJoomlaDatabase(*site, req->sqlPath, ctx.stopToken()); !imported) {
        return answerRefusal(ctx, imported.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich importiert");
}

}  // namespace tamrel::joomla
