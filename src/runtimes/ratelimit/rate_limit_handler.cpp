#include "runtimes/ratelimit/rate_limit_handler.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/ratelimit/rate_limit_table.hpp"

namespace tamrel::runtimes {

namespace {

struct SetRateLimitRequest {
    std::string username;
    std::int64_t maxPerHour = 0;

    static constexpr auto fields() {
        using R = SetRateLimitRequest;
        return std::tuple{requiredField("username", &R::username),
                          field("max_per_hour", &R::maxPerHour)};
    }
};

bool validUsername(const std::string& user) {
    return patterns::matches(patterns::customerUsernamePattern(), user);
}

// Answers a failed read or write of the table; false when the change got past them.
bool answeredTableFailure(http::Context& ctx, const RateTableFailure& failure) {
    if (failure.step == RateTableStep::read) {
        logError("failed to read sender rate limits", {{"error", failure.error}});
        answerError(ctx, 500, "read failed");
        return true;
    }
    if (failure.step == RateTableStep::write) {
        logError("failed to write sender rate limits", {{"error", failure.error}});
        answerError(ctx, 500, "write failed");
        return true;
    }
    return false;
}

void reloadPostfix() {
    if (auto reload = systemd::reload("postfix"); !reload.ok()) {
        logWarn("postfix reload failed", {{"error", reload.error()}});
    }
}

}  // namespace

void RateLimitHandler::Set(http::Context& ctx) const {
    auto req = ctx.bindJson<SetRateLimitRequest>();
    if (!req) return answerError(ctx, 400, req.error().text());
    if (!validUsername(req->username)) return answerError(ctx, 400, "invalid username");
    if (auto changed = changeRateLimit(req->username, req->maxPerHour); !changed) {
        if (answeredTableFailure(ctx, changed.error())) return;
        logError("postmap failed", {{"error", changed.error().error}});
        return answerError(ctx, 500, "postmap failed");
    }
    reloadPostfix();
    logInfo("mail rate limit set",
            {{"username", req->username}, {"max_per_hour", req->maxPerHour}});
    Json data = Json::object();
    data["username"] = req->username;
    data["max_per_hour"] = req->maxPerHour;
    ctx.envelope(200, data, nullptr, "Rate limit configured");
}

void RateLimitHandler::Delete(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!validUsername(user)) return answerError(ctx, 400, "invalid username");
    if (auto changed = changeRateLimit(user, 0); !changed) {
        if (answeredTableFailure(ctx, changed.error())) return;
        logWarn("postmap failed", {{"error", changed.error().error}});
    }
    reloadPostfix();
    logInfo("mail rate limit removed", {{"username", user}});
    ctx.envelope(200, nullptr, nullptr, "Rate limit removed");
}

}  // namespace tamrel::runtimes
