#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::sites {

// How a site's vhost serves: compression, browser caching, the XML-RPC block, the largest
// request body (MB), the FastCGI micro-cache and HTTP/3. Site reconfiguration takes it behind
// the key prefix "perf_"; site creation fills in its own defaults. Zero is "not set" where
// servedPerformance gives a fall-back.
struct VhostPerformance {
    bool GzipEnabled = false;
    std::int64_t GzipLevel = 0;
    std::int64_t BrowserCacheTTL = 0;  // days
    bool XMLRPCBlocked = false;
    std::int64_t ClientMaxBodySize = 0;
    bool FastCGICache = false;
    std::optional<bool> HTTP3Enabled;  // unset: HTTP/3 follows what nginx supports

    static constexpr auto fields() {
        using P = VhostPerformance;
        return std::tuple{
            field("gzip_enabled", &P::GzipEnabled),
            field("gzip_level", &P::GzipLevel),
            field("browser_cache_ttl", &P::BrowserCacheTTL),
            field("xmlrpc_blocked", &P::XMLRPCBlocked),
            field("client_max_body_size", &P::ClientMaxBodySize),
            field("fastcgi_cache", &P::FastCGICache),
            field("http3_enabled", &P::HTTP3Enabled),
        };
    }
};

// The settings as both web servers' vhosts write them: a gzip level outside 1 to 9 is 5, a
// browser cache time below 1 is 365 days, a body limit below 1 is 512 MB.
constexpr VhostPerformance servedPerformance(VhostPerformance given) {
    if (given.GzipLevel < 1 || given.GzipLevel > 9) given.GzipLevel = 5;
    if (given.BrowserCacheTTL <= 0) given.BrowserCacheTTL = 365;
    if (given.ClientMaxBodySize <= 0) given.ClientMaxBodySize = 512;
    return given;
}

}  // namespace tamrel::sites
