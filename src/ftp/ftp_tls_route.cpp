#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/configtest/configtest.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "ftp/ftp_handler.hpp"
#include "ftp/ftp_tls.hpp"
#include "ftp/proftpd_control.hpp"

namespace tamrel::ftp {

namespace {

struct ApplyFTPTLSRequest {
    std::string certPath;
    std::string keyPath;

    static constexpr auto fields() {
        using R = ApplyFTPTLSRequest;
        return std::tuple{requiredField("cert_path", &R::certPath),
                          requiredField("key_path", &R::keyPath)};
    }
};

constexpr std::string_view snippetDir = "/etc/proftpd/conf.d";

// One apply at a time: an apply that puts the previous snippet back must not undo another's.
std::mutex& tlsSnippetLock() {
    static std::mutex lock;
    return lock;
}

Result<void> writeSnippet(std::string_view content) {
    return fs::writeFile(ftpTLSSnippetPath, content, {.mode = 0644});
}

// Puts back what the snippet held before (nullopt: there was none).
void restoreSnippet(const std::optional<std::string>& previous) {
    Result<void> restored{};
    if (previous) {
        restored = writeSnippet(*previous);
    } else if (std::error_code ec; !std::filesystem::remove(ftpTLSSnippetPath, ec) && ec) {
        restored = fail(ec.message());
    }
    if (!restored) {
        logError("ApplyFTPTLS: restoring the previous TLS config failed",
                 {{"error", restored.error()}});
    }
}

}  // namespace

void FTPHandler::ApplyTLS(http::Context& ctx) const {
    auto req = ctx.bindJson<ApplyFTPTLSRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    if (!validFTPTLSPath(req->certPath) || !validFTPTLSPath(req->keyPath)) {
        return ctx.envelope(400, nullptr, "invalid path", "Pfad enthält ungültige Zeichen");
    }
    if (auto refused = checkFTPTLSPair(req->certPath, req->keyPath)) {
        return ctx.envelope(400, nullptr, refused->error, refused->message);
    }
    std::string snippet = renderFTPTLSSnippet(req->certPath, req->keyPath);
    if (std::error_code ec; !std::filesystem::create_directories(snippetDir, ec) && ec) {
        return ctx.envelope(500, nullptr, fmt::format("mkdir {}: {}", snippetDir, ec.message()),
                            "Konfigurationsverzeichnis konnte nicht erstellt werden");
    }

    std::lock_guard lock(tlsSnippetLock());
    std::optional<std::string> previous;
    if (auto read = fs::readFile(ftpTLSSnippetPath)) {
        previous = std::move(*read);
    } else if (!errorIs(read.error(), ErrorCode::notFound)) {
        return ctx.envelope(500, nullptr, read.error().text(),
                            "TLS-Configuration konnte nicht geschrieben werden");
    }
    if (auto written = writeSnippet(snippet); !written) {
        logError("ApplyFTPTLS: failed to write TLS config", {{"error", written.error()}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "TLS-Configuration konnte nicht geschrieben werden");
    }
    // A reload is a plain HUP that ProFTPD takes even with a configuration its own test refuses,
    // while the next start runs that test and stops: test first, keep only what passes.
    if (auto tested = proftpdTestVerdict(configtest::proftpd()); !tested) {
        restoreSnippet(previous);
        logError("ApplyFTPTLS: proftpd config test failed, previous TLS config restored",
                 {{"error", tested.error()}});
        return ctx.envelope(500, nullptr, tested.error().text(),
                            "ProFTPD-Konfigurationstest fehlgeschlagen");
    }
    if (auto reloaded = reloadProFTPD(); !reloaded) {
        logWarn("ApplyFTPTLS: proftpd reload failed", {{"error", reloaded.error()}});
        return ctx.envelope(500, nullptr, reloaded.error().text(),
                            "ProFTPD konnte nicht neu geladen werden");
    }
    logInfo("ApplyFTPTLS: TLS config applied", {{"cert", req->certPath}});
    ctx.envelope(200, nullptr, nullptr, "ProFTPD TLS konfiguriert");
}

}  // namespace tamrel::ftp
