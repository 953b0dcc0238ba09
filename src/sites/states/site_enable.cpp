// POST /api/v1/sites/:username/disable and …/enable: the customer's vhosts taken out of what
// nginx loads by a ".disabled" name, and its Apache backend sites with them, and back.
#include <fmt/format.h>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/site_handler.hpp"
#include "sites/states/site_switch.hpp"

namespace tamrel::sites {

namespace {

// The checks and the lock Disable and Enable share, then `change` answered: its message with
// 200, or its refusal.
template <class Change>
void switchSite(http::Context& ctx, const Config& cfg, Change change) {
    const std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "Invalid username");
    }
    if (!customer::admitManagedCustomer(ctx, user, cfg.webRoot)) return;
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }
    Outcome<std::string> done = change(user);
    if (!done) return answerRefusal(ctx, done.error());
    ctx.envelope(200, nullptr, nullptr, *done);
}

}  // namespace

void SiteHandler::Disable(http::Context& ctx) const {
    switchSite(ctx, *state->cfg,
               [&](const std::string& user) { return disableSite(*state->cfg, user); });
}

void SiteHandler::Enable(http::Context& ctx) const {
    switchSite(ctx, *state->cfg,
               [&](const std::string& user) { return enableSite(*state->cfg, user); });
}

}  // namespace tamrel::sites
