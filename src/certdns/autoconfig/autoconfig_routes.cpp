/*
 * Answers the two requests that switch the mail autoconfiguration of a domain on and off. Both
 * check the body first, since enableAutoconfig and disableAutoconfig build file paths from a
 * domain they take as checked. The change itself runs there under the domain's lock, and the
 * handlers turn its outcome into an envelope.
 */
#include <string>
#include <tuple>

#include "certdns/autoconfig/autoconfig_changes.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

namespace {

// The body of both autoconfiguration routes; the removal ignores "email".
struct autoconfigCertRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address; empty: an account without one

    static constexpr auto fields() {
        using R = autoconfigCertRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          field("email", &R::Email).email()};
    }
};

}  // namespace

void SSLHandler::ObtainAutoconfigCert(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<autoconfigCertRequest>("Ungültige Anfrage");
    if (!request) return;
    if (!patterns::matches(patterns::domainNamePattern(), request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    // The address is handed on for certbot's command line, and enableAutoconfig does not check it
    // again.
    if (!isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    // The refusal carries its own status: 409 for host names another customer serves, 500 when
    // certbot or the vhost fails.
    if (auto enabled = enableAutoconfig(*cfg, request->Domain, request->Email); !enabled) {
        return answerRefusal(ctx, enabled.error());
    }
    ctx.envelope(200, Json{{"domain", request->Domain}}, nullptr,
                 "Mail-Autokonfiguration aktiviert");
}

void SSLHandler::RemoveAutoconfigCert(http::Context& ctx) const {
    auto request = ctx.bindJson<autoconfigCertRequest>();
    // An unreadable body and a bad domain share one answer here.
    if (!request || !patterns::matches(patterns::domainNamePattern(), request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    // A domain without a vhost counts as removed, so repeating the request answers 200 again.
    if (auto removed = disableAutoconfig(*cfg, request->Domain); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Vhost konnte nicht entfernt werden");
    }
    ctx.envelope(200, nullptr, nullptr, "Mail-Autokonfiguration deaktiviert");
}

}  // namespace tamrel::certdns
