/*
 * Keeps a token bucket per client and refills it from the time elapsed when that client calls
 * again, so no timer runs. A handler wrapped by rateLimited hands limitedClient's choice to allow,
 * which settles and spends the bucket under one mutex.
 */
#include "core/http/rate_limit.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "core/http/peer_address.hpp"

namespace tamrel::http {

namespace {

std::string clientKey(std::string_view peer) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(peer), ec);
    return ec ? std::string(peer) : connectionCountKey(address);
}

}  // namespace

bool ClientRateLimit::allow(std::string_view peer, std::chrono::steady_clock::time_point now) {
    const std::string key = clientKey(peer);
    const double burst = static_cast<double>(burst_);
    // With perMinute 30 and burst 10, a bucket left at 2 tokens holds 2 + 10/60 * 30 = 7 after ten
    // seconds; after a minute the sum of 32 is cut to 10.
    auto refilled = [&](const Bucket& b) {
        std::chrono::duration<double, std::ratio<60>> minutes = now - b.last;
        return std::min(burst, b.tokens + minutes.count() * static_cast<double>(perMinute_));
    };
    std::lock_guard lock(mutex_);
    // A full bucket equals a fresh one, so dropping it changes no client's allowance.
    if (clients_.size() >= tableLimit && !clients_.contains(key)) {
        std::erase_if(clients_, [&](const auto& entry) { return refilled(entry.second) >= burst; });
    }
    auto [it, fresh] = clients_.try_emplace(key, Bucket{burst, now});
    Bucket& bucket = it->second;
    bucket.tokens = refilled(bucket);
    // Moved on a refusal too: the time up to now is already in tokens and would otherwise count
    // twice.
    bucket.last = now;
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

std::string_view limitedClient(const Context& ctx) {
    if (ctx.fromLocalProxy()) {
        std::string_view forwarded = ctx.header("X-Real-IP");
        boost::system::error_code ec;
        (void)boost::asio::ip::make_address(std::string(forwarded), ec);
        if (!forwarded.empty() && !ec) return forwarded;
    }
    return ctx.peerAddress();
}

Handler rateLimited(std::shared_ptr<ClientRateLimit> limit, Handler handler) {
    return [limit = std::move(limit), handler = std::move(handler)](Context& ctx) {
        if (!limit->allow(limitedClient(ctx))) {
            ctx.setHeader("Retry-After", "60");
            return ctx.text(429, "text/plain; charset=utf-8", "too many requests");
        }
        handler(ctx);
    };
}

}  // namespace tamrel::http
