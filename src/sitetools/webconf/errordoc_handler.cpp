#include "sitetools/webconf/errordoc_handler.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/patterns/tables.hpp"
#include "core/txn/prior_file.hpp"
#include "sitetools/webconf/errordoc_lines.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view reloadFailed = "Webserver konnte nicht neu geladen werden";

struct ErrorDocCreateRequest {
    std::string Username;
    int StatusCode = 0;
    std::string DocumentPath;
    static constexpr auto fields() {
        using R = ErrorDocCreateRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("status_code", &R::StatusCode),
                          requiredField("document_path", &R::DocumentPath)};
    }
};

struct ErrorDocToggleRequest {
    std::string Username;
    int StatusCode = 0;
    std::string DocumentPath;
    bool Active = false;
    static constexpr auto fields() {
        using R = ErrorDocToggleRequest;
        return std::tuple{
            requiredField("username", &R::Username), requiredField("status_code", &R::StatusCode),
            requiredField("document_path", &R::DocumentPath), field("active", &R::Active)};
    }
};

struct ErrorDocDeleteRequest {
    std::string Username;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &ErrorDocDeleteRequest::Username)};
    }
};

// Answers 400 and gives false when the user name or the status code is refused.
bool checkUserAndCode(http::Context& ctx, const std::string& user, std::optional<int> code) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return false;
    }
    if (code && !errorDocCodes.contains(*code)) {
        ctx.envelope(400, nullptr, "invalid status_code",
                     "Ungültiger Statuscode. Erlaubt: 403, 404, 500, 502, 503");
        return false;
    }
    return true;
}

bool checkDocumentPath(http::Context& ctx, std::string_view path) {
    if (validDocumentPath(path)) return true;
    ctx.envelope(400, nullptr, "invalid document_path",
                 "Ungültiger Dokumentpfad. Muss mit / beginnen und darf keine Sonderzeichen "
                 "enthalten.");
    return false;
}

// The file's text, "" when it is missing or cannot be read.
std::string readSnippet(const std::string& path) {
    return fs::readFile(path).value_or(std::string());
}

Result<void> writeSnippet(const std::string& path, std::string_view content) {
    return fs::writeFile(path, content, {.mode = 0644, .keepExisting = true});
}

// Tests and reloads nginx when it is the configured web server; on failure `prior` is put back.
Result<void> reloadOrPutBack(const Config& cfg, const PriorFile& prior) {
    if (!cfg.webserver.empty() && cfg.webserver != "nginx") return {};
    auto reloaded = reloadActiveWebserver(cfg);
    if (reloaded) return {};
    if (auto restored = restorePriorFile(prior); !restored) {
        logError("failed to put back errordoc snippet",
                 {{"error", restored.error()}, {"path", prior.path}});
    }
    return reloaded;
}

// The log and answer texts of one route's failed write and failed reload.
struct WriteMessages {
    std::string_view writeLog;
    std::string_view writeAnswer;
    std::string_view reloadLog;
};

// Replaces the snippet with `content` and reloads. On failure answers 500 with `messages` and
// gives false.
bool applySnippet(http::Context& ctx, const Config& cfg, const std::string& path,
                  std::string_view content, const WriteMessages& messages) {
    auto prior = capturePriorFile(path);
    if (!prior) {
        logError(messages.writeLog, {{"error", prior.error()}, {"path", path}});
        ctx.envelope(500, nullptr, prior.error().text(), messages.writeAnswer);
        return false;
    }
    if (auto written = writeSnippet(path, content); !written) {
        logError(messages.writeLog, {{"error", written.error()}, {"path", path}});
        ctx.envelope(500, nullptr, written.error().text(), messages.writeAnswer);
        return false;
    }
    if (auto reloaded = reloadOrPutBack(cfg, *prior); !reloaded) {
        logError(messages.reloadLog, {{"error", reloaded.error()}});
        ctx.envelope(500, nullptr, reloaded.error().text(), reloadFailed);
        return false;
    }
    return true;
}

}  // namespace

void ErrorDocHandler::Create(http::Context& ctx) const {
    auto req = ctx.bindJson<ErrorDocCreateRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!checkUserAndCode(ctx, req->Username, req->StatusCode)) return;
    if (!checkDocumentPath(ctx, req->DocumentPath)) return;

    std::error_code ec;
    if (std::filesystem::create_directories(nginx::errorDocsDir(), ec))
        ::chmod(nginx::errorDocsDir(), 0755);
    if (ec) {
        const std::string error = ec.message();
        logError("failed to create errordocs.d directory", {{"error", error}});
        return ctx.envelope(500, nullptr, error,
                            "errordocs.d-Verzeichnis konnte nicht erstellt werden");
    }
    const std::string path = errorDocSnippetPath(req->Username);
    const std::string content =
        rewriteErrorDocLines(readSnippet(path), req->StatusCode, req->DocumentPath);
    if (!applySnippet(
            ctx, *cfg, path, content,
            {"failed to write errordoc snippet", "Nginx-Snippet konnte nicht geschrieben werden",
             "failed to reload nginx after errordoc create"})) {
        return;
    }
    logInfo("error document created", {{"username", req->Username},
                                       {"status_code", req->StatusCode},
                                       {"document_path", req->DocumentPath}});
    ctx.envelope(201,
                 Json{{"username", req->Username},
                      {"status_code", req->StatusCode},
                      {"document_path", req->DocumentPath}},
                 nullptr, "Fehlerdokument erfolgreich eingerichtet");
}

void ErrorDocHandler::Toggle(http::Context& ctx) const {
    auto req = ctx.bindJson<ErrorDocToggleRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!checkUserAndCode(ctx, req->Username, req->StatusCode)) return;
    if (req->Active && !checkDocumentPath(ctx, req->DocumentPath)) return;

    const std::string path = errorDocSnippetPath(req->Username);
    std::optional<std::string_view> document;
    if (req->Active) document = req->DocumentPath;
    const std::string content = rewriteErrorDocLines(readSnippet(path), req->StatusCode, document);
    if (!applySnippet(ctx, *cfg, path, content,
                      {"failed to write errordoc toggle snippet",
                       "Nginx-Snippet konnte nicht aktualisiert werden",
                       "failed to reload nginx after errordoc toggle"})) {
        return;
    }
    logInfo(
        "error document toggled",
        {{"username", req->Username}, {"status_code", req->StatusCode}, {"active", req->Active}});
    ctx.envelope(200, nullptr, nullptr, "Fehlerdokument aktualisiert");
}

void ErrorDocHandler::Delete(http::Context& ctx) const {
    auto req = ctx.bindJson<ErrorDocDeleteRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!checkUserAndCode(ctx, req->Username, std::nullopt)) return;

    if (!applySnippet(
            ctx, *cfg, errorDocSnippetPath(req->Username), errorDocResetContent,
            {"failed to reset errordoc snippet", "Nginx-Snippet konnte nicht zurückgesetzt werden",
             "failed to reload webserver after errordoc delete"})) {
        return;
    }
    logInfo("error document removed", {{"username", req->Username}});
    ctx.envelope(200, nullptr, nullptr, "Fehlerdokument erfolgreich entfernt");
}

}  // namespace tamrel::sitetools
