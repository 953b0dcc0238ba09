#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/lock/keyed_lock.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::staging {

// The customer a staging request names, checked before anything else: a name of the staging
// user-name pattern, and an account the agent manages. Answers the refusal and returns false:
// 400 with `invalidError` and `invalidMessage` for a malformed name, else the managed-customer
// refusal (403 for root, postgres and the like, 404 for a missing account).
bool acceptStagingCustomer(http::Context& ctx, const Config& cfg, const std::string& user,
                           std::string_view invalidError, std::string_view invalidMessage);

// Takes the customer's lock, the one the site routes take, for the whole of a staging request:
// a copy, push or delete never meets another one, or a site change, on the same home half-way.
// A request that finds the customer busy answers 409 at once and gets nothing.
std::optional<KeyedLocks::Guard> lockStagingCustomer(http::Context& ctx, const std::string& user);

}  // namespace tamrel::staging
