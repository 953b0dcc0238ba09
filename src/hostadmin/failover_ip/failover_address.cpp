/*
 * Brings address text into one canonical form and compares by it, so 2001:DB8::1 and 2001:db8:0::1
 * count as equal.
 */
#include "hostadmin/failover_ip/failover_address.hpp"

#include "core/net/ip_text.hpp"

namespace tamrel::hostadmin {

std::string FailoverAddress::cidr() const {
    return canonical + "/" + std::to_string(hostPrefix());
}

std::optional<FailoverAddress> parseFailoverAddress(std::string_view text) {
    if (text.find('/') != std::string_view::npos) return std::nullopt;
    auto canonical = net::canonicalIPOrCIDR(text);
    if (!canonical) return std::nullopt;
    return FailoverAddress{.requested = std::string(text),
                           .canonical = *canonical,
                           .ipv4 = canonical->find(':') == std::string::npos};
}

bool sameAddress(std::string_view text, const FailoverAddress& address) {
    if (text.find('/') != std::string_view::npos) return false;
    auto canonical = net::canonicalIPOrCIDR(text);
    return canonical && *canonical == address.canonical;
}

}  // namespace tamrel::hostadmin
