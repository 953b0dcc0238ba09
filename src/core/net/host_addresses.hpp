#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::net {

// One address of the host as GET /server/ips lists it.
struct ipInfo {
    std::string Address;  // the usual text form, without prefix length
    std::string Version;  // "ipv4" or "ipv6"
    std::string Interface;
    static constexpr auto fields() {
        return std::tuple{field("address", &ipInfo::Address), field("version", &ipInfo::Version),
                          field("interface", &ipInfo::Interface)};
    }
};

// An interface address as the kernel reports it: AF_INET with the first four bytes, or AF_INET6.
struct RawAddress {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

// The address and its version when it is usable for the host's services: not loopback, not
// link-local unicast (169.254.0.0/16, fe80::/10), not link-local multicast (224.0.0.0/24,
// ff02::/16). An IPv4-mapped IPv6 address counts as IPv4 and is written dotted. Private and
// unique-local ranges are usable.
std::optional<std::pair<std::string, std::string>> usableAddress(const RawAddress& address);

// The usable addresses of the interfaces that are up and not loopback, in the system's order of
// interfaces and then of their addresses. Fails when the interfaces cannot be listed.
Result<std::vector<ipInfo>> listUsableAddresses();

struct PublicIPs {
    std::string ipv4;
    std::string ipv6;
};

// The first usable IPv4 and the first usable IPv6 address, each empty when there is none (and
// both when the interfaces cannot be listed).
PublicIPs detectPublicIPs();

}  // namespace tamrel::net
