#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/net/public_address.hpp"

namespace tamrel::mail {

// The addresses of the host's own interfaces (text form).
using OwnAddressLister = std::function<std::vector<std::string>()>;

// The usable addresses of the host's interfaces that are up; none when they cannot be listed.
std::vector<std::string> hostOwnAddresses();

// The address an import connects to for the panel, for `host` (a name or an address): the host is
// resolved here once, and every address it stands for must be outside the host's own and internal
// networks: loopback, private, link-local, unspecified (IPv4 in IPv6 form judged as IPv4: the
// check of the CMS URL install), the shared address space 100.64.0.0/10 of carrier NAT, and every
// address of the host's own interfaces, which the host reaches without crossing its firewall. So
// an import is no way to probe or log in to services behind the firewall. The first address is the
// one the copy program is given, so that no second look-up (a name that answers differently the
// next time) leads it elsewhere. Fails with "could not resolve source host" or "source host
// resolves to an internal/private address".
Result<std::string> checkedSourceAddress(
    const std::string& host, const net::HostResolver& resolve = net::resolveHostAddresses,
    const OwnAddressLister& ownAddresses = hostOwnAddresses);

}  // namespace tamrel::mail
