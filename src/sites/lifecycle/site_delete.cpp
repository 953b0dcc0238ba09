/*
 * Answers a request to delete a customer's site: it matches the user name from the route, makes
 * sure the account is a managed one, takes the customer's lock and lets deleteSite do the removal.
 */
#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/lifecycle/site_teardown.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

void SiteHandler::Delete(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username",
                            "Username contains invalid characters");
    }
    // Only the agent's own customers are torn down; an account already gone still has its
    // leftovers removed.
    if (auto managed = customer::requireManagedCustomer(user, state->cfg->webRoot,
                                                        customer::MissingAccount::allow);
        !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }
    // Creations take the same lock, so the two cannot overlap for one customer. A creation for
    // "kim_x" also holds "kim", and a deletion of "kim" meanwhile gets the 409.
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }
    // deleteSite carries on past failed steps, so after an error much of the site may already be
    // gone.
    if (auto done = deleteSite(*state->cfg, user); !done) return answerRefusal(ctx, done.error());
    ctx.envelope(200, nullptr, nullptr, "Site deleted successfully");
}

}  // namespace tamrel::sites
