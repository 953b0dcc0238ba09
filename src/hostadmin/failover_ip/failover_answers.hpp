#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "hostadmin/failover_ip/failover_address.hpp"

namespace tamrel::hostadmin {

// What the preflight answers: whether the address still answers in the network, and how that was
// probed.
struct FailoverPreflight {
    bool reachable = false;
    std::string method = "tcp+icmp";

    static constexpr auto fields() {
        return std::tuple{field("reachable", &FailoverPreflight::reachable),
                          field("method", &FailoverPreflight::method)};
    }
};

// What an activation answers: the address as requested, its host prefix and the interface it went
// on.
struct FailoverActivated {
    std::string address;
    int prefix = 0;
    std::string interface;

    static constexpr auto fields() {
        using A = FailoverActivated;
        return std::tuple{field("address", &A::address), field("prefix", &A::prefix),
                          field("interface", &A::interface)};
    }
};

inline FailoverActivated failoverActivated(const FailoverAddress& address, std::string iface) {
    return {.address = address.requested,
            .prefix = address.hostPrefix(),
            .interface = std::move(iface)};
}

}  // namespace tamrel::hostadmin
