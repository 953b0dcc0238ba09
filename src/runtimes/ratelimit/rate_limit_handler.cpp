#include "runtimes/ratelimit/rate_limit_handler.hpp"

#include <string>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/ratelimit/sender_rate_limit.hpp"

namespace tamrel::runtimes {

namespace {

bool validUsername(const std::string& user) {
    return patterns::matches(patterns::customerUsernamePattern(), user);
}

}  // namespace

void RateLimitHandler::Set(http::Context& ctx) const {
    auto req = ctx.bindJson<SenderRateLimit>();
    if (!req) return answerError(ctx, 400, req.error().text());
    if (!validUsername(req->username)) return answerError(ctx, 400, "invalid username");
    if (auto set = setSenderRateLimit(*req); !set) return answerError(ctx, 500, set.error().text());
    ctx.envelope(200, toJson(*req), nullptr, "Rate limit configured");
}

void RateLimitHandler::Delete(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!validUsername(user)) return answerError(ctx, 400, "invalid username");
    if (auto removed = removeSenderRateLimit(user); !removed) {
        return answerError(ctx, 500, removed.error().text());
    }
    ctx.envelope(200, nullptr, nullptr, "Rate limit removed");
}

}  // namespace tamrel::runtimes
