#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/ratelimit routes: set and remove one customer's hourly limit of outgoing mail in
// the sender rate table, index it and reload Postfix. The system's own accounts are refused as
// site creation refuses them; `webRoot` is where the customers' homes lie.
struct RateLimitHandler {
    std::string webRoot;

    void Set(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
