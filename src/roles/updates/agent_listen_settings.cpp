/*
 * Holds the decisions behind the agent's listening settings: which address a bind mode leads to,
 * and whether a caller's address can serve as a firewall source. Both work on their arguments
 * alone and change nothing.
 */
#include "roles/updates/agent_listen_settings.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/net/ip_text.hpp"

namespace tamrel::roles {

std::optional<std::string> wantedBindAddr(std::string_view mode, std::string_view current) {
    if (mode == "local") return "127.0.0.1";
    // An empty string is a valid answer here and differs from the unset optional that marks an
    // unknown mode.
    if (mode == "all") return "";
    if (mode == "auto-local") return current.empty() ? "127.0.0.1" : std::string(current);
    return std::nullopt;
}

std::optional<std::string> routableSourceAddress(std::string_view peer) {
    if (peer.find('/') != std::string_view::npos) return std::nullopt;
    std::optional<std::string> address = net::canonicalIPOrCIDR(peer);
    if (!address) return std::nullopt;
    if (net::isIPv4Address(*address)) {
        in_addr v4{};
        ::inet_pton(AF_INET, address->c_str(), &v4);
        const uint32_t host = ntohl(v4.s_addr);
        if (host == 0 || (host >> 24) == 127) return std::nullopt;
        return address;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address->c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return std::nullopt;
    return address;
}

}  // namespace tamrel::roles
