#include "runtimes/ratelimit/sender_rate_limit.hpp"

#include <optional>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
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

void reloadPostfix() {
    if (auto reload = systemd::reload("postfix"); !reload.ok()) {
        logWarn("postfix reload failed", {{"error", reload.error()}});
    }
}

}  // namespace

Result<void> setSenderRateLimit(const SenderRateLimit& limit, const std::string& table) {
    if (auto changed = changeRateLimit(limit.username, limit.maxPerHour, table); !changed) {
        if (auto failure = tableFailure(changed.error())) return std::unexpected(*failure);
        logError("postmap failed", {{"error", changed.error().error}});
        return fail("postmap failed");
    }
    reloadPostfix();
    logInfo("mail rate limit set",
            {{"username", limit.username}, {"max_per_hour", limit.maxPerHour}});
    return {};
}

Result<void> removeSenderRateLimit(const std::string& user, const std::string& table) {
    if (auto changed = changeRateLimit(user, 0, table); !changed) {
        if (auto failure = tableFailure(changed.error())) return std::unexpected(*failure);
        logWarn("postmap failed", {{"error", changed.error().error}});
    }
    reloadPostfix();
    logInfo("mail rate limit removed", {{"username", user}});
    return {};
}

}  // namespace tamrel::runtimes
