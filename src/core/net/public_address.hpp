#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::net {

// The addresses a host name stands for, in the resolver's order.
using HostResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// The system resolver (getaddrinfo); an address literal stands for itself. Each address once, in
// its usual text form.
Result<std::vector<std::string>> resolveHostAddresses(const std::string& host);

// Whether an address (IPv4 or IPv6 text) is one the agent must not connect to for a customer:
// loopback, private, unique-local, link-local unicast and multicast, unspecified, and any text
// that is no address. An IPv4 address in IPv6 form is judged as IPv4.
bool isInternalAddress(const std::string& address);

// The address in its usual text form (an IPv4 address in IPv6 form written as IPv4), or the
// empty text for no address.
std::string usualAddressText(const std::string& address);

}  // namespace tamrel::net
