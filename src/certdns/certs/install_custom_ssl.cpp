/*
 * Answers a customer's request to install their own certificate. Checks run from cheap text
 * searches to full parsing, and each refusal answers 400 and returns before anything is written;
 * only then does the install step start.
 */
#include <string>

#include "certdns/certs/custom_certificate.hpp"
#include "certdns/certs/custom_pair.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

void SSLHandler::InstallCustomSSL(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<CustomSSLRequest>();
    if (!req) return;
    // The domain becomes a directory name and part of the vhost text, so it is checked before
    // either is built.
    if (!patterns::matches(patterns::domainNamePattern(), req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    if (req->CertPEM.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return ctx.envelope(400, nullptr, "invalid cert_pem",
                            "cert_pem does not look like a PEM certificate");
    }
    // Only the start of the marker is searched, since key headers differ, as in "BEGIN PRIVATE
    // KEY" and "BEGIN RSA PRIVATE KEY".
    if (req->KeyPEM.find("-----BEGIN") == std::string::npos) {
        return ctx.envelope(400, nullptr, "invalid key_pem",
                            "key_pem does not look like a PEM private key");
    }
    // A pair nginx cannot load would be found by every later rendering of the site's vhost.
    if (auto refused = checkCustomPair(req->CertPEM, req->KeyPEM, req->ChainPEM)) {
        return ctx.envelope(400, nullptr, refused->error, refused->message);
    }
    if (auto installed = installCustomCertificate(*cfg, *customSSLTemplate, *req); !installed) {
        return answerRefusal(ctx, installed.error());
    }
    ctx.envelope(200, Json{{"domain", req->Domain}}, nullptr,
                 "Custom SSL-Zertifikat erfolgreich installiert");
}

}  // namespace tamrel::certdns
