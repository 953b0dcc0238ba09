/*
 * Checks the JSON bodies of the two MTA-STS routes and turns the outcome of enableMTASTS and
 * disableMTASTS into answers. Enabling puts the domain, the e-mail and each MX host through checks
 * first, as enableMTASTS expects checked values; the first failed check answers 400 before
 * anything is changed. Refusals from the two functions go out through answerRefusal.
 */
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "certdns/certs/certbot_email.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "mailsvc/mtasts/mta_sts_changes.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"

namespace tamrel::mailsvc {

namespace {

struct mtaStsRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address; empty: an account without one
    // Not checked by the route: a mode other than exactly "enforce" or "none", so "Enforce" too,
    // is served as "testing".
    std::string Mode;
    std::vector<std::string> MX;
    // Stays 0 when the body has no max_age; buildMTASTSPolicy then writes 604800.
    std::int64_t MaxAge = 0;
    static constexpr auto fields() {
        using R = mtaStsRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          field("email", &R::Email).email(), field("mode", &R::Mode),
                          field("mx", &R::MX), field("max_age", &R::MaxAge)};
    }
};

bool isMTASTSDomainName(std::string_view name) {
    return patterns::matches(patterns::domainNamePattern(), name);
}

}  // namespace

void SSLHandler::EnableMTASTS(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<mtaStsRequest>("Ungültige Anfrage");
    if (!request) return;
    if (!isMTASTSDomainName(request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    if (!certdns::isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    if (request->MX.empty()) {
        return ctx.envelope(400, nullptr, "no mx", "Mindestens ein MX-Host erforderlich");
    }
    for (const std::string& entry : request->MX) {
        // Checked in the form the policy will carry: " mx1.example.org. " is tested as
        // "mx1.example.org", while the answer quotes the entry as sent.
        if (!isMTASTSDomainName(mtasts::policyMxHost(entry))) {
            return ctx.envelope(400, nullptr, "invalid mx: " + entry, "Ungültiger MX-Host");
        }
    }
    auto host = mtasts::enableMTASTS(*cfg, {.domain = request->Domain,
                                            .email = request->Email,
                                            .mode = request->Mode,
                                            .mx = request->MX,
                                            .maxAge = request->MaxAge});
    if (!host) return answerRefusal(ctx, host.error());
    ctx.envelope(200,
                 Json{{"host", *host},
                      {"policy_url", fmt::format("https://{}/.well-known/mta-sts.txt", *host)}},
                 nullptr, "MTA-STS aktiviert");
}

void SSLHandler::DisableMTASTS(http::Context& ctx) const {
    // The same body type as for enabling, but only the domain is used. A body that does not bind
    // and a bad domain get the same answer.
    auto request = ctx.bindJson<mtaStsRequest>();
    if (!request || !isMTASTSDomainName(request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    if (auto disabled = mtasts::disableMTASTS(*cfg, request->Domain); !disabled) {
        return answerRefusal(ctx, disabled.error());
    }
    ctx.envelope(200, nullptr, nullptr, "MTA-STS deaktiviert");
}

}  // namespace tamrel::mailsvc
