/*
 * Rewrites a customer's error-document snippet and has the web server take it up. Setting and
 * toggling read the present text, derive the new one with rewriteErrorDocLines and hand it to
 * applySnippet; resetting skips the read and writes a constant. All three write through
 * applySnippet, which turns a failed step into the log and answer text of the calling route.
 * Success is logged only once it has returned without a refusal.
 */
#include "sitetools/webconf/errordoc_changes.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "sitetools/webconf/errordoc_lines.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view reloadFailed = "Webserver konnte nicht neu geladen werden";

// The file's text, "" when it is missing or cannot be read.
std::string readSnippet(const std::string& path) {
    // A customer without a snippet yet counts as having an empty one, so the first document set
    // needs no case of its own.
    return fs::readFile(path).value_or(std::string());
}

// The log and answer texts of one route's failed write and failed reload.
struct WriteMessages {
    // These are views only: the callers pass string literals, which outlive the call.
    std::string_view writeLog;
    std::string_view writeAnswer;
    std::string_view reloadLog;
};

// Replaces the snippet with `content`, then tests and reloads nginx when it is the configured
// web server; when that fails the snippet goes back as it was.
Outcome<> applySnippet(const Config& cfg, const std::string& path, std::string_view content,
                       const WriteMessages& messages) {
    // Only describes the write; it runs inside the change below, while `path` and `content` are
    // still alive. The mode 0644 is for a new file, an existing one keeps its own.
    auto write =
        writing([&] { return fs::writeFile(path, content, {.mode = 0644, .keepExisting = true}); });
    // Starts as success so that the nginx branch has only to carry over a refusal; the other
    // branch assigns its whole result.
    std::expected<ChangeMade, ServiceRefusal> applied = ChangeMade::written;
    if (cfg.webserver.empty() || cfg.webserver == "nginx") {
        auto taken = nginx::applyChange(
            {.service = "errordoc snippet", .reload = {.by = nginx::Reload::unit}, .files = {path}},
            write);
        if (!taken) applied = std::unexpected(std::move(taken.error()));
    } else {
        // With another web server the change names no reload, but a failed write still arrives as
        // the same kind of refusal.
        applied = applyServiceChange({.service = "errordoc snippet", .files = {path}}, write);
    }
    if (applied) return {};
    // A refused test and a failed reload share this answer and log text; only the logged error
    // tells them apart.
    const StepAnswer notTakenUp{.message = std::string(reloadFailed),
                                .log = [&messages](const ServiceRefusal& refusal) {
                                    logError(messages.reloadLog, {{"error", refusal.error}});
                                }};
    return refuseFor(
        applied.error(),
        {.write = {.message = std::string(messages.writeAnswer),
                   .log =
                       [&](const ServiceRefusal& refusal) {
                           logError(messages.writeLog, {{"error", refusal.error}, {"path", path}});
                       }},
         .check = notTakenUp,
         .reload = notTakenUp});
}

}  // namespace

Outcome<> setErrorDocument(const Config& cfg, const std::string& user, int code,
                           const std::string& documentPath, std::string_view dir) {
    const std::string directory(dir);
    std::error_code ec;
    // create_directories gives true only when it made the directory, so one that already exists
    // keeps its mode. The chmod makes 0755 hold whatever the umask took away. False alone is no
    // failure, which is why `ec` is asked separately.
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
    // An absent `documentPath` goes through as it is: the rewrite then drops the line of `code`
    // and adds none, leaving the other statuses alone.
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
    // The stored text is not read, so the lines of all statuses go at once. Writing the constant
    // instead of deleting keeps the file there for the vhosts that include it.
    auto applied = applySnippet(
        cfg, errorDocSnippetPath(user, dir), errorDocResetContent,
        {"failed to reset errordoc snippet", "Nginx-Snippet konnte nicht zurückgesetzt werden",
         "failed to reload webserver after errordoc delete"});
    if (!applied) return applied;
    logInfo("error document removed", {{"username", user}});
    return {};
}

}  // namespace tamrel::sitetools
