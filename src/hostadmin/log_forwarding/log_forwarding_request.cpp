#include "hostadmin/log_forwarding/log_forwarding_request.hpp"

#include <arpa/inet.h>

#include "core/patterns/fixed_pattern.hpp"

namespace tamrel::hostadmin {

bool isIPAddress(const std::string& host) {
    unsigned char buf[sizeof(struct in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

const RE2& logCollectorHostPattern() {
    static const patterns::FixedPattern pattern("^[A-Za-z0-9._:-]{1,255}$");
    return pattern;
}

std::string requiredPeerName(const logForwardingRequest& req) {
    if (!req.PermittedPeer.empty()) return req.PermittedPeer;
    // Without a name to match, every certificate the CA ever signed would receive the logs.
    if (isIPAddress(req.Host)) return {};
    return req.Host;
}

}  // namespace tamrel::hostadmin
