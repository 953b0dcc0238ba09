#pragma once

#include <string>
#include <string_view>

namespace tamrel::wordpress {

// The header the site vhost sets on PHP answers while its FastCGI micro-cache is on, carrying
// nginx's cache status of the answer.
inline constexpr std::string_view fastCGICacheHeader = "X-Tamrel-Cache";

// The FastCGI micro-cache status of the site at `siteUrl`, asked of this host's own nginx: two
// GETs of https://<host>/ one after the other (the first fills the cache, the second shows
// whether it serves from it), each connected to 127.0.0.1:443 whatever the host resolves to,
// with the host (without a port) as server name and Host header, its certificate checked for the
// host against the system's roots, redirects not followed, 4 s to connect and 6 s per request.
// The result is the cache header of the second answer; empty when it has none, when the URL is
// empty, does not parse, has no host or a host that is no domain name, and when either request
// fails.
std::string probeFastCGICache(const std::string& siteUrl);

}  // namespace tamrel::wordpress
