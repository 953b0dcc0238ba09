/*
 * Answers the HTTP requests that renew, revoke or delete the certbot lineage of one domain. Each
 * handler takes the domain from the JSON body or the route, tests it against the domain name
 * pattern and passes it on to lineage_changes, which takes the domain's lock and runs certbot. A
 * refusal from there goes to the client through answerRefusal; otherwise the handler answers 200.
 */
#include <string>
#include <tuple>

#include "certdns/certs/lineage_changes.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

namespace {

struct DomainRequest {
    std::string Domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &DomainRequest::Domain).domain()};
    }
};

// Guards the precondition of the lineage changes: the name becomes certbot's --cert-name argument
// and part of paths such as "<renewal><domain>.conf".
bool validLineageDomain(std::string_view domain) {
    return patterns::matches(patterns::domainNamePattern(), domain);
}

}  // namespace

void SSLHandler::ForceRenew(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<DomainRequest>();
    if (!req) return;
    if (!validLineageDomain(req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid_domain", "Invalid domain");
    }
    auto output = renewCertificate(*cfg, req->Domain);
    if (!output) return answerRefusal(ctx, output.error());
    ctx.envelope(200, Json{{"domain", req->Domain}, {"output", *output}}, nullptr,
                 "Zertifikat neu ausgestellt");
}

void SSLHandler::RevokeSSL(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<DomainRequest>();
    if (!req) return;
    if (!validLineageDomain(req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    if (auto revoked = revokeCertificate(*cfg, req->Domain); !revoked) {
        return answerRefusal(ctx, revoked.error());
    }
    ctx.envelope(200, Json{{"domain", req->Domain}}, nullptr,
                 "SSL certificate revoked successfully");
}

void SSLHandler::DeleteSSL(http::Context& ctx) const {
    // The domain comes from the route here, so DomainRequest's field check does not apply and the
    // pattern test below has to come before deleteCertificate.
    const std::string domain(ctx.param("domain"));
    if (!validLineageDomain(domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    if (auto deleted = deleteCertificate(*cfg, domain); !deleted) {
        return answerRefusal(ctx, deleted.error());
    }
    ctx.envelope(200, nullptr, nullptr, "SSL certificate deleted successfully");
}

}  // namespace tamrel::certdns
