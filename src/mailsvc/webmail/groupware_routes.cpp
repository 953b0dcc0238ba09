/*
 * Three HTTP handlers for the groupware host of a mail domain: one installs its vhost, one removes
 * it, one obtains its certificate. Each takes the domain from the JSON body or the path,
 * normalises it, checks it against the domain pattern and only then hands it, with the handler's
 * config, to the function that does the work. Bad input ends in a 400; an error of the work itself
 * goes to answerRefusal. Success answers 200 with the normalised domain, not with the text that
 * was sent.
 */
#include <string>
#include <tuple>

#include "certdns/certs/certbot_email.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/webmail/groupware_changes.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"

namespace tamrel::mailsvc {

namespace {

struct groupwareVhostRequest {
    std::string Domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &groupwareVhostRequest::Domain).domain()};
    }
};

struct groupwareCertRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address; empty: an account without one
    static constexpr auto fields() {
        using R = groupwareCertRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          field("email", &R::Email).email()};
    }
};

// The domain as all three groupware routes take it: trimmed, in lower case, so the vhost a POST
// wrote is the one a DELETE removes.
std::string normalisedGroupwareDomain(std::string_view sent) {
    return text::toLowerAscii(text::trimSpace(sent));
}

// Expects the normalised domain. The removal takes its domain from the path, where no field rule
// of a request struct applies, so each handler makes this check itself.
bool isGroupwareDomain(std::string_view domain) {
    return patterns::matches(patterns::domainNamePattern(), domain);
}

void answerInvalidGroupwareDomain(http::Context& ctx) {
    ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
}

}  // namespace

void SiteHandler::WriteGroupwareVhostHandler(http::Context& ctx) const {
    auto request = ctx.bindJson<groupwareVhostRequest>();
    // A body that cannot be bound gets the same answer as a bad domain, since the domain is all
    // this route reads from it.
    if (!request) return answerInvalidGroupwareDomain(ctx);
    const std::string domain = normalisedGroupwareDomain(request->Domain);
    if (!isGroupwareDomain(domain)) return answerInvalidGroupwareDomain(ctx);
    if (auto installed = installGroupwareVhost(*cfg, domain); !installed) {
        return answerRefusal(ctx, installed.error());
    }
    ctx.envelope(200, Json{{"domain", domain}}, nullptr, "OK");
}

void SiteHandler::RemoveGroupwareVhost(http::Context& ctx) const {
    const std::string domain = normalisedGroupwareDomain(ctx.param("domain"));
    if (!isGroupwareDomain(domain)) return answerInvalidGroupwareDomain(ctx);
    if (auto removed = removeGroupwareHost(*cfg, domain); !removed) {
        return answerRefusal(ctx, removed.error());
    }
    ctx.envelope(200, Json{{"domain", domain}}, nullptr, "OK");
}

void SSLHandler::ObtainGroupwareCert(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<groupwareCertRequest>("Ungültige Anfrage");
    // The binding has already answered with the text given above; a second answer must not follow.
    if (!request) return;
    const std::string domain = normalisedGroupwareDomain(request->Domain);
    if (!isGroupwareDomain(domain)) return answerInvalidGroupwareDomain(ctx);
    // Comes before the certificate is requested, so a refused address changes nothing.
    if (!certdns::isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    auto host = obtainGroupwareCertificate(*cfg, domain, request->Email);
    if (!host) return answerRefusal(ctx, host.error());
    ctx.envelope(200, Json{{"domain", domain}, {"host", *host}}, nullptr,
                 "Groupware-Host aktiviert");
}

}  // namespace tamrel::mailsvc
