#include "runtimes/ratelimit/sender_rate_limit.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "core/log/log.hpp"
#include "runtimes/ratelimit/rate_limit_table.hpp"

namespace tamrel::runtimes {

namespace {

// The answer text of a failed read or write of the table, logged; nothing for a failed index.
std::optional<Error> tableFailure(const RateTableFailure& failure) {
    if (failure.step == RateTableStep::read) {
        logError("failed to read sender rate limits", {{"error", failure.error}});
        return Error("read failed");
    }
    if (failure.step == RateTableStep::write) {
        logError("failed to write sender rate limits", {{"error", failure.error}});
        return Error("write failed");
    }
    return std::nullopt;
}

// A change of the table is Postfix's: it reloads the table unchecked, and a failed reload is
// only logged. The table is not put back after a failed step (changeRateLimit keeps its text).
Result<void> changeTable(const postfix::ChangePaths& postfixConfig,
                         const std::function<Result<void>()>& change) {
    const postfix::Change plan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true},
        .paths = postfixConfig};
    auto applied = postfix::applyChange(plan, writing(change));
    if (!applied) return std::unexpected(std::move(applied.error().error));
    if (const auto& reload = applied->failedTakeUp) {
        logWarn("postfix reload failed", {{"error", reload->error()}});
    }
    return {};
}

}  // namespace

Result<void> setSenderRateLimit(const SenderRateLimit& limit, const std::string& table,
                                const postfix::ChangePaths& postfixConfig) {
    auto changed = changeTable(postfixConfig, [&]() -> Result<void> {
        auto set = changeRateLimit(limit.username, limit.maxPerHour, table);
        if (set) return {};
        if (auto failure = tableFailure(set.error())) return std::unexpected(*failure);
        logError("postmap failed", {{"error", set.error().error}});
        return fail("postmap failed");
    });
    if (!changed) return changed;
    logInfo("mail rate limit set",
            {{"username", limit.username}, {"max_per_hour", limit.maxPerHour}});
    return {};
}

Result<void> removeSenderRateLimit(const std::string& user, const std::string& table,
                                   const postfix::ChangePaths& postfixConfig) {
    auto changed = changeTable(postfixConfig, [&]() -> Result<void> {
        auto removed = changeRateLimit(user, 0, table);
        if (removed) return {};
        if (auto failure = tableFailure(removed.error())) return std::unexpected(*failure);
        logWarn("postmap failed", {{"error", removed.error().error}});
        return {};
    });
    if (!changed) return changed;
    logInfo("mail rate limit removed", {{"username", user}});
    return {};
}

}  // namespace tamrel::runtimes
