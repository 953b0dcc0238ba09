#include "ftp/tls/ftp_tls_apply.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/proftpd/proftpd_transaction.hpp"
#include "core/txn/refusal_answer.hpp"
#include "ftp/accounts/proftpd_control.hpp"

namespace tamrel::ftp {

Outcome<> applyFTPTLS(const FTPTLSRequest& request, const FTPTLSFiles& files) {
    if (auto refused = checkFTPTLSPair(request.certPath, request.keyPath)) {
        return refuse(400, refused->error, refused->message);
    }
    std::string snippet = renderFTPTLSSnippet(request.certPath, request.keyPath);
    if (std::error_code ec; !std::filesystem::create_directories(files.confDir, ec) && ec) {
        return refuse(500, fmt::format("mkdir {}: {}", files.confDir, ec.message()),
                      "Konfigurationsverzeichnis konnte nicht erstellt werden");
    }

    // A reload is a plain HUP that ProFTPD takes even with a configuration its own test refuses,
    // while the next start runs that test and stops: test first, keep only what passes.
    auto applied = applyProftpdChange(
        {files.snippet}, [&] { return fs::writeFile(files.snippet, snippet, {.mode = 0644}); });
    if (!applied) {
        const StepAnswer notWritten{.message = "TLS-Configuration konnte nicht geschrieben werden"};
        return refuseFor(
            applied.error(),
            {.write = {.message = notWritten.message,
                       .log =
                           [](const ServiceRefusal& refusal) {
                               logError("ApplyFTPTLS: failed to write TLS config",
                                        {{"error", refusal.error}});
                           }},
             .check = {.message = "ProFTPD-Konfigurationstest fehlgeschlagen",
                       .log =
                           [](const ServiceRefusal& refusal) {
                               logError(
                                   "ApplyFTPTLS: proftpd config test failed, previous TLS "
                                   "config restored",
                                   {{"error", refusal.error}});
                           }},
             // A snippet that could not be read before the change was never written: unlogged.
             .byWhich = {{ServiceRefusal::Step::capture, 0, notWritten}}});
    }
    if (auto reloaded = reloadProFTPD(); !reloaded) {
        logWarn("ApplyFTPTLS: proftpd reload failed", {{"error", reloaded.error()}});
        return refuse(500, reloaded.error().text(), "ProFTPD konnte nicht neu geladen werden");
    }
    logInfo("ApplyFTPTLS: TLS config applied", {{"cert", request.certPath}});
    return {};
}

}  // namespace tamrel::ftp
