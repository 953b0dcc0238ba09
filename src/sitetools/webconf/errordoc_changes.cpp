#include "sitetools/webconf/errordoc_changes.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/txn/prior_file.hpp"
#include "sitetools/webconf/errordoc_lines.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view reloadFailed = "Webserver konnte nicht neu geladen werden";

// The file's text, "" when it is missing or cannot be read.
std::string readSnippet(const std::string& path) {
    return fs::readFile(path).value_or(std::string());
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

// Replaces the snippet with `content` and reloads.
Outcome<> applySnippet(const Config& cfg, const std::string& path, std::string_view content,
                       const WriteMessages& messages) {
    auto prior = capturePriorFile(path);
    if (!prior) {
        logError(messages.writeLog, {{"error", prior.error()}, {"path", path}});
        return refuse(500, prior.error().text(), std::string(messages.writeAnswer));
    }
    auto written = fs::writeFile(path, content, {.mode = 0644, .keepExisting = true});
    if (!written) {
        logError(messages.writeLog, {{"error", written.error()}, {"path", path}});
        return refuse(500, written.error().text(), std::string(messages.writeAnswer));
    }
    if (auto reloaded = reloadOrPutBack(cfg, *prior); !reloaded) {
        logError(messages.reloadLog, {{"error", reloaded.error()}});
        return refuse(500, reloaded.error().text(), std::string(reloadFailed));
    }
    return {};
}

}  // namespace

Outcome<> setErrorDocument(const Config& cfg, const std::string& user, int code,
                           const std::string& documentPath, std::string_view dir) {
    const std::string directory(dir);
    std::error_code ec;
    if (std::filesystem::create_directories(directory, ec)) ::chmod(directory.c_str(), 0755);
    if (ec) {
        const std::string error = ec.message();
        logError("failed to create errordocs.d directory", {{"error", error}});
        return refuse(500, error, "errordocs.d-Verzeichnis konnte nicht erstellt werden");
    }
    const std::string path = errorDocSnippetPath(user, dir);
    const std::string content = rewriteErrorDocLines(readSnippet(path), code, documentPath);
    auto applied = applySnippet(
        cfg, path, content,
        {"failed to write errordoc snippet", "Nginx-Snippet konnte nicht geschrieben werden",
         "failed to reload nginx after errordoc create"});
    if (!applied) return applied;
    logInfo("error document created",
            {{"username", user}, {"status_code", code}, {"document_path", documentPath}});
    return {};
}

Outcome<> toggleErrorDocument(const Config& cfg, const std::string& user, int code,
                              std::optional<std::string_view> documentPath, std::string_view dir) {
    const std::string path = errorDocSnippetPath(user, dir);
    const std::string content = rewriteErrorDocLines(readSnippet(path), code, documentPath);
    auto applied = applySnippet(cfg, path, content,
                                {"failed to write errordoc toggle snippet",
                                 "Nginx-Snippet konnte nicht aktualisiert werden",
                                 "failed to reload nginx after errordoc toggle"});
    if (!applied) return applied;
    logInfo("error document toggled",
            {{"username", user}, {"status_code", code}, {"active", documentPath.has_value()}});
    return {};
}

Outcome<> resetErrorDocuments(const Config& cfg, const std::string& user, std::string_view dir) {
    auto applied = applySnippet(
        cfg, errorDocSnippetPath(user, dir), errorDocResetContent,
        {"failed to reset errordoc snippet", "Nginx-Snippet konnte nicht zurückgesetzt werden",
         "failed to reload webserver after errordoc delete"});
    if (!applied) return applied;
    logInfo("error document removed", {{"username", user}});
    return {};
}

}  // namespace tamrel::sitetools
