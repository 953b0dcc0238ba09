#include "mail/imports/import_source_check.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/net/host_addresses.hpp"
#include "core/net/public_address.hpp"

namespace tamrel::mail {

namespace {

using AddressBytes = std::array<unsigned char, 16>;

// An address as its 16 bytes, IPv4 in its IPv6-mapped form, so that every spelling of one
// address compares equal.
std::optional<AddressBytes> addressBytes(const std::string& address) {
    AddressBytes bytes{};
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4.s_addr, 4);
        return bytes;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), v6.s6_addr, 16);
        return bytes;
    }
    return std::nullopt;
}

// 100.64.0.0/10: the provider's side of carrier NAT, never a mail provider's public address.
bool isSharedAddressSpace(const AddressBytes& a) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), mapped, 12) == 0 && a[12] == 100 && (a[13] & 0xc0) == 64;
}

}  // namespace

std::vector<std::string> hostOwnAddresses() {
    std::vector<std::string> own;
    if (auto listed = net::listUsableAddresses()) {
        for (const net::ipInfo& info : *listed) own.push_back(info.Address);
    }
    return own;
}

Result<std::string> checkedSourceAddress(const std::string& host, const net::HostResolver& resolve,
                                         const OwnAddressLister& ownAddresses) {
    auto addresses = resolve(host);
    if (!addresses || addresses->empty()) return fail("could not resolve source host");
    std::vector<AddressBytes> own;
    for (const std::string& address : ownAddresses()) {
        if (auto bytes = addressBytes(address)) own.push_back(*bytes);
    }
    // Every address, not the first public one: a program that looks the name up again may take
    // any of them.
    const bool internal = std::ranges::any_of(*addresses, [&](const std::string& address) {
        auto bytes = addressBytes(address);
        return net::isInternalAddress(address) || !bytes || isSharedAddressSpace(*bytes) ||
               std::ranges::find(own, *bytes) != own.end();
    });
    if (internal) return fail("source host resolves to an internal/private address");
    return addresses->front();
}

}  // namespace tamrel::mail
