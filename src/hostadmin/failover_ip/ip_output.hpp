#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hostadmin/failover_ip/failover_address.hpp"

namespace tamrel::hostadmin {

// Readings of what the ip tool prints, each a pure function of its output.

// The field right after the first field that is `key` ("dev", "src") in the output of
// "ip -o route get"; nullopt when there is none or nothing follows it.
std::optional<std::string> routeField(std::string_view routeGet, std::string_view key);

// The lines of "ip route show default" that begin with "default", each trimmed.
int defaultRouteLines(std::string_view routeShow);

// How an address stands on an interface by "ip -o addr show dev IFACE".
enum class AddressState { usable, dadfailed, tentative, notPresent };

// The state of `address` in the listing: the next field after each "inet" (IPv4) or "inet6"
// (IPv6) field, cut at "/", is compared with the address as parsed addresses. A line that lists it
// with "dadfailed" or "tentative" decides at once (in that order); otherwise listed means usable.
AddressState addressStateIn(std::string_view addrShow, const FailoverAddress& address);

// "dadfailed", "tentative", "address_not_present", or "" for usable.
std::string_view stateText(AddressState state);

}  // namespace tamrel::hostadmin
