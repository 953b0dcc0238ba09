/*
 * Turns a request into a checked SiteLogQuery, or writes the refusal and returns nothing, in which
 * case the caller must not answer again. The user name has to match its pattern before the account
 * check uses it; domain and type are looked at only after the account is admitted.
 */
#include "hostadmin/site_logs/site_log_query.hpp"

#include <fmt/format.h>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::hostadmin {

std::string SiteLogQuery::logName() const {
    return fmt::format("{}.{}.log", domain, type);
}

std::optional<SiteLogQuery> siteLogQuery(http::Context& ctx, std::string_view webRoot) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
        return std::nullopt;
    }
    if (!customer::admitManagedCustomer(ctx, user, webRoot, customer::MissingAccount::allow)) {
        return std::nullopt;
    }
    std::string_view domain = ctx.query("domain").value_or("");
    if (domain.empty() || !patterns::matches(patterns::domainNamePattern(), domain)) {
        ctx.envelope(400, nullptr, "invalid_domain", "Ungültige Domain");
        return std::nullopt;
    }
    std::string_view type = ctx.query("type").value_or("access");
    // The type becomes part of the file name in logName, so nothing but these two words may pass.
    if (type != "access" && type != "error") {
        ctx.envelope(400, nullptr, "invalid_type", "type muss 'access' oder 'error' sein");
        return std::nullopt;
    }
    return SiteLogQuery{std::move(user), std::string(domain), std::string(type)};
}

}  // namespace tamrel::hostadmin
