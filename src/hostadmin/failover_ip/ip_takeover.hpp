#pragma once

#include <stop_token>
#include <string>

#include "core/error/error.hpp"
#include "hostadmin/failover_ip/failover_address.hpp"
#include "hostadmin/failover_ip/ip_output.hpp"

namespace tamrel::hostadmin {

// Moving a failover address onto this host and off it again, in the running interface
// configuration only (nothing is written to a network configuration file), through the ip tool.

// The interface of the route the kernel would take to a public resolver of the family;
// "could not determine primary interface" when the lookup names none.
Result<std::string> primaryIface(bool ipv4, std::stop_token stop);

// The preferred source address of that route, or empty.
std::string primaryAddr(bool ipv4, std::stop_token stop);

// The default routes of the family; 0 when they cannot be listed.
int defaultRouteCount(bool ipv4, std::stop_token stop);

// How the address stands on the interface. For IPv6 it waits 1.5 s first, so that duplicate
// address detection has run, and while the address is still tentative it looks again, for up to
// 10 s in all. A failed listing is not usable: "ip addr show failed: <output>".
struct UsabilityCheck {
    AddressState state = AddressState::notPresent;
    std::string listingFailure;  // set when the listing failed

    bool usable() const { return listingFailure.empty() && state == AddressState::usable; }
    std::string stateText() const;
};
UsabilityCheck addrUsable(const std::string& iface, const FailoverAddress& address,
                          std::stop_token stop);

struct Activation {
    enum class Outcome {
        activated,
        stillReachable,  // nothing changed
        noInterface,     // detail: the error
        addFailed,       // detail: ip's trimmed output
        gatewayChanged,  // rolled back
        notUsable,       // rolled back; detail: the state text
        cancelled,       // the caller went away before anything changed
    } outcome;
    std::string iface;
    std::string detail;
};

// Puts the address on the default-route interface, unless it still answers somewhere
// (addrReachable). An address the interface already has counts as added. After the add the
// number of default routes must be unchanged and the address usable (duplicate address
// detection passed); otherwise the address is removed again before the outcome is returned.
Activation activateFailoverIP(const FailoverAddress& address, std::stop_token stop);

struct Deactivation {
    enum class Outcome { deactivated, isPrimary, noInterface, removeFailed } outcome;
    std::string iface;
    std::string detail;
};

// Takes the address off the default-route interface, unless it is the host's preferred source
// address there. An address the interface does not have counts as removed.
Deactivation deactivateFailoverIP(const FailoverAddress& address, std::stop_token stop);

}  // namespace tamrel::hostadmin
