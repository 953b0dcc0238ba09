#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/ratelimit routes: set and remove one customer's hourly limit of outgoing mail in
// the sender rate table, index it and reload Postfix.
struct RateLimitHandler {
    void Set(http::Context& ctx) const;
    void Delete(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
