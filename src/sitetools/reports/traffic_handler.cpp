#include "sitetools/reports/traffic_handler.hpp"

#include <string>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/reports/traffic_collect.hpp"

namespace tamrel::sitetools {

void TrafficHandler::GetTraffic(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (user.empty()) {
        return ctx.envelope(400, nullptr, "username required", "Benutzername ist erforderlich");
    }
    if (!patterns::matches(patterns::statsUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "Benutzername ist ungültig");
    }
    // A name without an account passes: the logs of a deleted customer may still be there.
    if (!customer::admitManagedCustomer(ctx, user, webRoot, customer::MissingAccount::allow)) {
        return;
    }
    ctx.envelope(200, toJson(collectTraffic(user)), nullptr, "OK");
}

}  // namespace tamrel::sitetools
