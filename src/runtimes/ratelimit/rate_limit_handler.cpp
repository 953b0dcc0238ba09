#include "runtimes/ratelimit/rate_limit_handler.hpp"

#include <string>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/ratelimit/sender_rate_limit.hpp"

namespace tamrel::runtimes {

namespace {

bool validUsername(const std::string& user) {
    return patterns::matches(patterns::customerUsernamePattern(), user);
}

// Whether `user` may have a limit, else the refusal is answered: a limit may be set before the
// customer's account exists and removed after it is gone, never for a system account.
bool admitLimitedUser(http::Context& ctx, const std::string& user, std::string_view webRoot) {
    return customer::admitManagedCustomer(ctx, user, webRoot, customer::MissingAccount::allow);
}

}  // namespace

void RateLimitHandler::Set(http::Context& ctx) const {
    auto req = ctx.bindJson<SenderRateLimit>();
    if (!req) return answerError(ctx, 400, req.error().text());
    if (!validUsername(req->username)) return answerError(ctx, 400, "invalid username");
    if (!admitLimitedUser(ctx, req->username, webRoot)) return;
    if (auto set = setSenderRateLimit(*req); !set) return answerError(ctx, 500, set.error().text());
    ctx.envelope(200, toJson(*req), nullptr, "Rate limit configured");
}

void RateLimitHandler::Delete(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!validUsername(user)) return answerError(ctx, 400, "invalid username");
    if (!admitLimitedUser(ctx, user, webRoot)) return;
    if (auto removed = removeSenderRateLimit(user); !removed) {
        return answerError(ctx, 500, removed.error().text());
    }
    ctx.envelope(200, nullptr, nullptr, "Rate limit removed");
}

}  // namespace tamrel::runtimes
