/*
 * Turns one JSON request into a server certificate installation. Each field is checked in turn and
 * the first bad one ends the request with 400, so installServerCertificate can rely on its input;
 * its outcome becomes the answer.
 */
#include "certdns/server/install_server_ssl.hpp"

#include "certdns/certs/certbot_email.hpp"
#include "certdns/server/server_certificate.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

void InstallServerSSL(http::Context& ctx, const Config* cfg) {
    auto req = ctx.bindJsonOr400<ServerSSLRequest>("Invalid request");
    if (!req) return;
    // Service becomes a directory name for a custom pair, and an unknown value would count as both
    // panel and mail later on.
    if (req->Service != "panel" && req->Service != "mail" && req->Service != "both") {
        return ctx.envelope(400, nullptr, "invalid service",
                            "service must be panel, mail, or both");
    }
    if (!patterns::matches(patterns::domainNamePattern(), req->Hostname)) {
        return ctx.envelope(400, nullptr, "invalid hostname", "Ungültiger Hostname");
    }
    if (!isCertbotEmailSafe(req->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    // Past this check, every mode but "custom" is taken as Let's Encrypt.
    if (req->Mode != "custom" && req->Mode != "letsencrypt") {
        return ctx.envelope(400, nullptr, "invalid mode",
                            "Modus muss 'letsencrypt' oder 'custom' sein");
    }
    // cfg is dereferenced here, so it must not be null.
    auto installed = installServerCertificate(*cfg, *req);
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200,
                 Json{{"cert_path", installed->certPath},
                      {"key_path", installed->keyPath},
                      {"applied", installed->applied}},
                 nullptr, "SSL-Zertifikat installiert");
}

}  // namespace tamrel::certdns
