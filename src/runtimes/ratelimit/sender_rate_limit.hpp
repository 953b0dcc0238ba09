#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/postfix/postfix_paths.hpp"

namespace tamrel::runtimes {

// One customer's hourly limit of outgoing mail: the body of POST /api/v1/ratelimit and its
// answer.
struct SenderRateLimit {
    std::string username;
    std::int64_t maxPerHour = 0;

    static constexpr auto fields() {
        using R = SenderRateLimit;
        return std::tuple{requiredField("username", &R::username),
                          field("max_per_hour", &R::maxPerHour).range(0, 1000000)};
    }
};

// Sets the limit of a checked user name in the sender rate table at `table` (changeRateLimit; a
// limit of 0 or below removes the line), then reloads Postfix, whose failure is only logged.
// A failure is logged and its text is the route's answer: "read failed", "write failed" or
// "postmap failed" (nothing is reloaded then). The table changes as a change of Postfix's files
// (postfix::applyChange) that captures `postfixConfig`.
Result<void> setSenderRateLimit(const SenderRateLimit& limit,
                                const std::string& table = postfix::senderRateLimits(),
                                const postfix::ChangePaths& postfixConfig = {});

// Removes a checked user name's line from the table and reloads Postfix. Only a table that cannot
// be read or written fails ("read failed", "write failed"); a failed postmap is logged and the
// removal still counts, as the table no longer names the user.
Result<void> removeSenderRateLimit(const std::string& user,
                                   const std::string& table = postfix::senderRateLimits(),
                                   const postfix::ChangePaths& postfixConfig = {});

}  // namespace tamrel::runtimes
