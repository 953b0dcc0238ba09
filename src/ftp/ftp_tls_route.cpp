/*
 * Switches ProFTPD to a given certificate and key. The text of both paths and then the pair itself
 * are checked before anything is written; the rendered snippet is then put in place inside
 * applyProftpdChange, which runs the write as a callback and reports the step that failed. The
 * reload comes last and is reached only when that change was accepted.
 */
#include <filesystem>
#include <string>
#include <tuple>

#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/proftpd/proftpd_paths.hpp"
#include "core/txn/proftpd_transaction.hpp"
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

}  // namespace

void FTPHandler::ApplyTLS(http::Context& ctx) const {
    auto req = ctx.bindJson<ApplyFTPTLSRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    if (!validFTPTLSPath(req->certPath) || !validFTPTLSPath(req->keyPath)) {
        return ctx.envelope(400, nullptr, "invalid path", "Pfad enthält ungültige Zeichen");
    }
    // The sense is reversed here: a value means the pair was refused and carries the error and the
    // message to answer with.
    if (auto refused = checkFTPTLSPair(req->certPath, req->keyPath)) {
        return ctx.envelope(400, nullptr, refused->error, refused->message);
    }
    std::string snippet = renderFTPTLSSnippet(req->certPath, req->keyPath);
    // create_directories also returns false when the directory is already there, so only a set
    // error code counts as a failure.
    if (std::error_code ec; !std::filesystem::create_directories(proftpd::confDir(), ec) && ec) {
        return ctx.envelope(500, nullptr,
                            fmt::format("mkdir {}: {}", proftpd::confDir(), ec.message()),
                            "Konfigurationsverzeichnis konnte nicht erstellt werden");
    }

    // A reload is a plain HUP that ProFTPD takes even with a configuration its own test refuses,
    // while the next start runs that test and stops: test first, keep only what passes.
    auto applied = applyProftpdChange({ftpTLSSnippetPath}, [&] {
        return fs::writeFile(ftpTLSSnippetPath, snippet, {.mode = 0644});
    });
    if (!applied) {
        const ProftpdRefusal& refusal = applied.error();
        // A refused test has its own message, as the written snippet was at fault and the earlier
        // state is back. Every other step is answered as a failed write, and of those only the
        // change step is logged here.
        if (refusal.step == ProftpdRefusal::Step::test) {
            logError("ApplyFTPTLS: proftpd config test failed, previous TLS config restored",
                     {{"error", refusal.error}});
            return ctx.envelope(500, nullptr, refusal.error.text(),
                                "ProFTPD-Konfigurationstest fehlgeschlagen");
        }
        if (refusal.step == ProftpdRefusal::Step::change) {
            logError("ApplyFTPTLS: failed to write TLS config", {{"error", refusal.error}});
        }
        return ctx.envelope(500, nullptr, refusal.error.text(),
                            "TLS-Configuration konnte nicht geschrieben werden");
    }
    // The snippet has passed the test by now and stays in place when the reload fails, even though
    // the answer is a 500.
    if (auto reloaded = reloadProFTPD(); !reloaded) {
        logWarn("ApplyFTPTLS: proftpd reload failed", {{"error", reloaded.error()}});
        return ctx.envelope(500, nullptr, reloaded.error().text(),
                            "ProFTPD konnte nicht neu geladen werden");
    }
    logInfo("ApplyFTPTLS: TLS config applied", {{"cert", req->certPath}});
    ctx.envelope(200, nullptr, nullptr, "ProFTPD TLS konfiguriert");
}

}  // namespace tamrel::ftp
