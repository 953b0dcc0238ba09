/*
 * Carries one wildcard request from body to answer through bind, check and obtain; a failed step
 * ends the handler with its own answer, so certbot starts only for an order that
 * checkWildcardRequest has passed.
 */
#include "certdns/dns/wildcard_cert.hpp"

#include "certdns/dns/wildcard_obtain.hpp"
#include "certdns/dns/wildcard_request.hpp"
#include "core/http/context.hpp"

namespace tamrel::certdns {

void ObtainWildcardSSL(http::Context& ctx) {
    auto request = ctx.bindJsonOr400<obtainWildcardRequest>("Ungültige Anfrage");
    if (!request) return;
    auto order = checkWildcardRequest(*request);
    if (!order) return answerRefusal(ctx, order.error());
    auto certificate = obtainWildcardCertificate(*order);
    if (!certificate) return answerRefusal(ctx, certificate.error());
    ctx.envelope(200, toJson(*certificate), nullptr,
                 "Wildcard-SSL-Zertifikat erfolgreich ausgestellt");
}

}  // namespace tamrel::certdns
