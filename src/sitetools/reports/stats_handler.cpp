#include "sitetools/reports/stats_handler.hpp"

#include <string>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/sitelogs/customer_logs.hpp"
#include "sitetools/reports/stats_report.hpp"

namespace tamrel::sitetools {

namespace {

// Whether the name is refused (and answered): one outside the pattern, or a system account. A
// name without an account passes: the logs of a deleted customer may still be there.
bool refusedUsername(http::Context& ctx, const std::string& user, std::string_view webRoot) {
    if (!patterns::matches(patterns::statsUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Benutzername ist ungültig");
        return true;
    }
    return !customer::admitManagedCustomer(ctx, user, webRoot, customer::MissingAccount::allow);
}

}  // namespace

void StatsHandler::Domains(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (refusedUsername(ctx, user, webRoot)) return;
    Json domains = Json::array();
    for (const std::string& name : sitelogs::listAccessLogs(user))
        domains.push_back(sitelogs::accessLogDomain(name));
    ctx.envelope(200, std::move(domains), nullptr, "OK");
}

void StatsHandler::StatsData(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<StatsQuery>();
    if (!req) return;
    if (refusedUsername(ctx, req->username, webRoot)) return;
    if (!req->domain.empty() && !patterns::matches(patterns::domainNamePattern(), req->domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain ist ungültig");
    }
    auto report = collectStats(*req, ctx.stopToken());
    if (!report) return answerRefusal(ctx, report.error());
    ctx.envelope(200, toJson(*report), nullptr, "OK");
}

}  // namespace tamrel::sitetools
