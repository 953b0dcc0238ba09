#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::hostadmin {

// The address a failover request names, checked once and then used only in its canonical form:
// the form ip prints back (lower-case IPv6 in its shortest form, an IPv4-mapped IPv6 address as
// plain IPv4), so every command gets what was checked and every comparison is between parsed
// addresses.
struct FailoverAddress {
    std::string requested;  // as the request carries it, for the answers
    std::string canonical;
    bool ipv4 = false;

    // 32 for IPv4, 128 for IPv6: the address is always handled as a single host.
    int hostPrefix() const { return ipv4 ? 32 : 128; }
    // The canonical address with its host prefix, as ip addr add and del get it.
    std::string cidr() const;
};

// One IPv4 or IPv6 address without prefix, zone or anything around it; nullopt otherwise.
std::optional<FailoverAddress> parseFailoverAddress(std::string_view text);

// Whether `text` (an address as ip prints it) is the same address as `address`.
bool sameAddress(std::string_view text, const FailoverAddress& address);

}  // namespace tamrel::hostadmin
