/*
 * Answers the request that sets FTP's TLS certificate: binds the body, checks both paths, then
 * answers with applyFTPTLS's refusal or success.
 */
#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "ftp/ftp_handler.hpp"
#include "ftp/tls/ftp_tls_apply.hpp"

namespace tamrel::ftp {

void FTPHandler::ApplyTLS(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<FTPTLSRequest>("Ungültige Anfrage");
    if (!req) return;
    // Must come before applyFTPTLS, which writes both paths into the snippet as they are.
    if (!validFTPTLSPath(req->certPath) || !validFTPTLSPath(req->keyPath)) {
        return ctx.envelope(400, nullptr, "invalid path", "Pfad enthält ungültige Zeichen");
    }
    if (auto applied = applyFTPTLS(*req); !applied) return answerRefusal(ctx, applied.error());
    ctx.envelope(200, nullptr, nullptr, "ProFTPD TLS konfiguriert");
}

}  // namespace tamrel::ftp
