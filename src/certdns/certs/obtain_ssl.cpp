/*
 * Answers the request to obtain a certificate: it checks the domain and e-mail address, lets
 * obtainCertificate do the work and turns the outcome into a response.
 */
#include "certdns/certs/certbot_email.hpp"
#include "certdns/certs/obtain_certificate.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

void SSLHandler::ObtainSSL(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ObtainSSLRequest>();
    if (!req) return;
    // obtainCertificate expects checked values: both end up among certbot's arguments, and the
    // domain in file paths too.
    if (!patterns::matches(patterns::domainNamePattern(), req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    if (!isCertbotEmailSafe(req->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Email contains invalid characters");
    }
    // Only the plugin's pin is given; the lineage paths keep their defaults, the host's
    // directories.
    auto obtained = obtainCertificate(*req, {.hetznerPipPin = hetznerPipPin});
    if (!obtained) return answerRefusal(ctx, obtained.error());
    if (obtained->reused) {
        return ctx.envelope(200, Json{{"domain", req->Domain}, {"reused", true}}, nullptr,
                            "Bestehendes gültiges Zertifikat wiederverwendet");
    }
    ctx.envelope(200, Json{{"domain", req->Domain}}, nullptr,
                 "SSL certificate obtained successfully");
}

}  // namespace tamrel::certdns
