#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/http/router.hpp"

namespace tamrel::http {

// An allowance of requests per client, counted as connections are (an IPv6 client by its /64):
// `burst` at once, given back at `perMinute`. Routes anyone may call and that cost the host
// real work use it, so one client cannot keep the host busy with them.
class ClientRateLimit {
  public:
    ClientRateLimit(std::size_t burst, std::size_t perMinute)
        : burst_(burst), perMinute_(perMinute) {}

    // Takes one request from the allowance of the client at `peer`; false when it is used up.
    bool allow(std::string_view peer,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point last;
    };
    // Clients whose allowance is whole again are forgotten once the table holds this many.
    static constexpr std::size_t tableLimit = 4096;

    const std::size_t burst_;
    const std::size_t perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> clients_;
};

// The client a request is counted against: the peer, or, for a request that nginx forwards from
// this host (Context::fromLocalProxy), the address in the X-Real-IP header nginx sets. Anyone
// else's X-Real-IP is not believed.
std::string_view limitedClient(const Context& ctx);

// `handler` behind `limit`, counted by limitedClient: a client over its allowance gets 429 with
// Retry-After.
Handler rateLimited(std::shared_ptr<ClientRateLimit> limit, Handler handler);

}  // namespace tamrel::http
