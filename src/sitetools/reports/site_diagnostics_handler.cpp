/*
 * Answers a request for the health report of one customer's site. The checks run in a fixed order,
 * body, user name, customer admission, domain, and the first that fails ends the request, so
 * diagnoseSite sees only values that passed them all.
 */
#include "sitetools/reports/site_diagnostics_handler.hpp"

#include <string>
#include <tuple>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/reports/site_diagnosis.hpp"

namespace tamrel::sitetools {

namespace {

struct SiteDiagnosticsRequest {
    std::string username;
    std::string domain;

    static constexpr auto fields() {
        using R = SiteDiagnosticsRequest;
        return std::tuple{field("username", &R::username), field("domain", &R::domain).domain()};
    }
};

void refuse(http::Context& ctx, std::string_view error, std::string_view message) {
    ctx.envelope(400, nullptr, error, message);
}

}  // namespace

void SiteDiagnosticsHandler::Diagnose(http::Context& ctx) const {
    auto req = ctx.bindJson<SiteDiagnosticsRequest>();
    if (!req) return refuse(ctx, "invalid_body", "Ungültige Anfrage");
    if (!patterns::matches(patterns::customerUsernamePattern(), req->username)) {
        return refuse(ctx, "invalid_username", "Ungültiger Benutzername");
    }
    if (!customer::admitManagedCustomer(ctx, req->username, webRoot,
                                        customer::MissingAccount::allow)) {
        // Nothing is sent here, because admitManagedCustomer was given ctx to answer the refusal.
        return;
    }
    // diagnoseSite builds the access log's file name from the domain, so the pattern has to be
    // checked before that call.
    if (!patterns::matches(patterns::domainNamePattern(), req->domain)) {
        return refuse(ctx, "invalid_domain", "Ungültige Domain");
    }
    ctx.envelope(200, toJson(diagnoseSite(req->username, req->domain)), nullptr, "OK");
}

}  // namespace tamrel::sitetools
