#include <unistd.h>

#include <tuple>

#include <fmt/format.h>

#include "core/exec/customer_run.hpp"
#include "core/http/context.hpp"
#include "core/http/streamed_download.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_handler.hpp"
#include "wordpress/wp_private_export.hpp"

namespace tamrel::joomla {

namespace {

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

// The settings of the installation, or nothing once the failure is answered.
std::optional<JoomlaConfig> configOrAnswer(http::Context& ctx, const JoomlaSite& site) {
    auto config = parseJoomlaConfig(site);
    if (!config) {
        ctx.envelope(500, nullptr, config.error().text(),
                     "configuration.php konnte nicht gelesen werden");
        return std::nullopt;
    }
    return std::move(*config);
}

// `name` as an identifier: in backticks, a backtick inside doubled.
std::string backticked(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out.push_back('`');
        out.push_back(c);
    }
    return out + "`";
}

// Reads the SQL file piece by piece for the client's standard input.
class SqlFileInput {
  public:
    explicit SqlFileInput(int fd) : fd_(fd) {}
    Result<std::string_view> next() {
        for (;;) {
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n >= 0) return std::string_view(buffer_, static_cast<size_t>(n));
            if (errno != EINTR) return fail(fmt::format("read SQL file: {}", std::strerror(errno)));
        }
    }

  private:
    int fd_;
    char buffer_[64 << 10];
};

}  // namespace

void JoomlaHandler::DBOptimize(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto config = configOrAnswer(ctx, *site);
    if (!config) return;
    if (config->db().empty()) {
        return ctx.envelope(500, nullptr, "db name not found in config",
                            "Datenbankname nicht in Configuration gefunden");
    }
    auto listed = mysqlExec(*config, "SHOW TABLES FROM " + backticked(config->db()));
    if (!listed) {
        return ctx.envelope(500, nullptr, listed.error().text(),
                            "Tabellen konnten nicht gelesen werden");
    }
    std::string tables;
    size_t count = 0;
    for (std::string_view line : text::splitOn(*listed, '\n')) {
        line = text::trimSpace(line);
        if (line.empty()) continue;
        if (count++ > 0) tables += ", ";
        tables += backticked(config->db()) + "." + backticked(line);
    }
    if (count == 0) {
        return ctx.envelope(200, Json{{"output", "no tables found"}}, nullptr,
                            "Keine Tabellen gefunden");
    }
    auto optimized = mysqlExec(*config, "OPTIMIZE TABLE " + tables);
    if (!optimized) {
        return ctx.envelope(500, nullptr, optimized.error().text(),
                            "DB-Optimierung fehlgeschlagen");
    }
    logInfo("joomla db optimized", {{"path", site->dir}, {"tables", count}});
    ctx.envelope(200, Json{{"output", *optimized}, {"tables_optimized", count}}, nullptr,
                 "Datenbank optimiert");
}

void JoomlaHandler::ExportDB(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto config = configOrAnswer(ctx, *site);
    if (!config) return;
    if (config->db().empty()) {
        return ctx.envelope(500, nullptr, "db name not found", "Datenbankname nicht gefunden");
    }
    auto db = JoomlaDB::open(*config);
    if (!db) return ctx.envelope(500, nullptr, db.error().text(), "DB-Export fehlgeschlagen");
    // The dump streams as mysqldump writes it.
    auto exported = http::streamDownload(
        ctx, "joomla_db_" + wordpress::wpLocalStamp("%Y-%m-%d_%H%M%S") + ".sql", "application/sql",
        "DB-Export fehlgeschlagen",
        [&](const http::PieceSink& sink) { return db->dump(config->db(), sink, ctx.stopToken()); });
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
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    // Only the customer's own regular file, opened beneath the home: a path elsewhere, or
    // through a link, is answered like a missing one.
    auto file = openCustomerRegularFile(*site, req->sqlPath);
    if (!file) return ctx.envelope(400, nullptr, "SQL file not found", "SQL-Datei nicht gefunden");
    auto config = configOrAnswer(ctx, *site);
    if (!config) return;
    if (config->db().empty()) {
        return ctx.envelope(500, nullptr, "db name not found", "Datenbankname nicht gefunden");
    }
    auto db = JoomlaDB::open(*config);
    if (!db) {
        return ctx.envelope(500, nullptr, fmt::format("import: {}: ", db.error().text()),
                            "DB-Import fehlgeschlagen");
    }
    // The file is the customer's text: it runs as the installation's own account, and
    // --sandbox keeps the client's own commands (shell escapes, file reads) off.
    SqlFileInput input(file->get());
    auto ran = exec::run(db->argv("mysql", {"--binary-mode", "--sandbox", config->db()}),
                         {.inputSource = [&] { return input.next(); },
                          .capture = exec::Capture::combined,
                          .stop = ctx.stopToken()});
    if (!ran || !ran->ok() || ran->inputError) {
        Error why = !ran ? ran.error() : ran->inputError ? *ran->inputError : ran->failure();
        std::string said = ran ? ran->out : std::string();
        logWarn("joomla db import failed", {{"path", site->dir}, {"error", why}});
        return ctx.envelope(500, nullptr, fmt::format("import: {}: {}", why.text(), said),
                            "DB-Import fehlgeschlagen");
    }
    // Removed with the customer's rights: only what the customer may remove goes.
    (void)exec::runAsCustomer({.user = site->user}, {"rm", "-f", "--", req->sqlPath});
    logInfo("joomla db imported", {{"path", site->dir}, {"db", config->db()}});
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich importiert");
}

}  // namespace tamrel::joomla
