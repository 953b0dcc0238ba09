/*
 * Runs database jobs for a WordPress site through wp-cli: URL replacement, optimization, export
 * and import. The handlers share one path: bind the JSON body, let `locate` turn its path fields
 * into a site, check what other fields there are, then run the command. When `locate` gives
 * nothing it has already answered, so the handler just returns. Export streams its output to the
 * caller, while the others wait for the command and answer with an envelope.
 */
#include <tuple>

#include "core/customer/customer_paths.hpp"
#include "core/exec/customer_run.hpp"
#include "core/http/context.hpp"
#include "core/http/streamed_download.hpp"
#include "core/log/log.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_private_export.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// The three path fields feed `locate`; the two URLs go to wp-cli as plain arguments, which is why
// SearchReplace looks at how they begin.
struct WPSearchReplaceRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string oldUrl;
    std::string newUrl;
    static constexpr auto fields() {
        using R = WPSearchReplaceRequest;
        return std::tuple{
            requiredField("linux_username", &R::linuxUsername),
            requiredField("document_root", &R::documentRoot), requiredField("wp_path", &R::wpPath),
            requiredField("old_url", &R::oldUrl), requiredField("new_url", &R::newUrl)};
    }
};

// `sqlPath` names a dump that already lies on the server; the request does not carry its content.
struct WPImportRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string sqlPath;
    static constexpr auto fields() {
        using R = WPImportRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("sql_path", &R::sqlPath)};
    }
};

}  // namespace

void WordPressHandler::SearchReplace(http::Context& ctx) const {
    auto req = ctx.bindJson<WPSearchReplaceRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // wp-cli would read a value beginning with "-" as one of its options (--exec runs PHP).
    for (const auto& [key, value] :
         {std::pair{"old_url", &req->oldUrl}, {"new_url", &req->newUrl}}) {
        // An old_url of "--exec=x", for example, is answered with 400 and "invalid old_url" before
        // any command runs.
        if (value->starts_with('-')) {
            return ctx.envelope(400, nullptr, std::string("invalid ") + key, "Ungültige URL");
        }
    }
    // --all-tables also reaches tables outside the site's own prefix. --precise makes wp-cli
    // replace in PHP instead of SQL, which is slower but keeps serialized values valid, since
    // their stored string lengths must change along with the URL.
    auto replaced = wpCLI(*site, {"search-replace", req->oldUrl, req->newUrl, "--all-tables",
                                  "--report-changed-only", "--precise"});
    if (!replaced) {
        return ctx.envelope(500, nullptr, replaced.error().text(), "Search-Replace fehlgeschlagen");
    }
    logInfo("wordpress search-replace completed",
            {{"path", site->dir}, {"old", req->oldUrl}, {"new", req->newUrl}});
    ctx.envelope(200, Json{{"output", *replaced}}, nullptr, "URL-Ersetzung abgeschlossen");
}

void WordPressHandler::DBOptimize(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto optimized = wpCLI(*site, {"db", "optimize"});
    if (!optimized) {
        return ctx.envelope(500, nullptr, optimized.error().text(),
                            "DB-Optimierung fehlgeschlagen");
    }
    logInfo("wordpress db optimized", {{"path", site->dir}});
    ctx.envelope(200, Json{{"output", *optimized}}, nullptr, "Datenbank optimiert");
}

void WordPressHandler::ExportDB(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    // The dump streams to the panel as wp-cli writes it.
    (void)http::streamDownload(
        ctx, "wp_db_" + wpLocalStamp("%Y-%m-%d_%H%M%S") + ".sql", "application/sql",
        "DB-Export fehlgeschlagen", [&](const http::PieceSink& sink) -> Result<void> {
            // The "-" sends the dump to standard output, so no file is left on the server. The
            // request's stop token goes along so that the command can be ended with the request.
            auto ran = wpCLICmd(
                *site, {"db", "export", "-"},
                {.outputSink = sink, .capture = exec::Capture::separate, .stop = ctx.stopToken()});
            // Two different failures: there was no run to speak of, or the command ran and ended
            // badly. Both must leave the lambda as errors, since returning success would pass a
            // broken dump off as complete.
            if (!ran) return std::unexpected(ran.error());
            if (!ran->ok()) return std::unexpected(ran->failure());
            return {};
        });
}

// The order matters: the dump is looked for first, then the present database is exported, and only
// then is the new one imported. A failed import returns before the clean-up, so the customer's
// dump and the safety export are not deleted.
void WordPressHandler::ImportDB(http::Context& ctx) const {
    auto req = ctx.bindJson<WPImportRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // Looked at with the customer's rights: wp-cli reads it as the customer, and only a file the
    // customer may remove is removed afterwards.
    if (!req->sqlPath.starts_with('/') ||
        !customerFileToolSucceeds(*site, {"test", "-e", req->sqlPath})) {
        return ctx.envelope(400, nullptr, "SQL file not found", "SQL-Datei nicht gefunden");
    }
    const std::string tmpDir = customer::customerTmpDir(site->user);
    // Kept in a variable because the export and the final rm must name the same file.
    const std::string safety = wpPrivateExportPath(site->user, "wp_pre_import_");
    (void)customerFileToolSucceeds(*site, {"mkdir", "-p", "-m", "0700", "--", tmpDir});
    (void)wpCLI(*site, {"db", "export", safety});
    if (auto imported = wpCLI(*site, {"db", "import", req->sqlPath}); !imported) {
        return ctx.envelope(500, nullptr, imported.error().text(), "DB-Import fehlgeschlagen");
    }
    (void)customerFileToolSucceeds(*site, {"rm", "-f", "--", req->sqlPath, safety});
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich importiert");
}

}  // namespace tamrel::wordpress
