/*
 * Tells internal addresses from others, resolves host names and brings address text into one
 * spelling. The three public functions share no state; the first and last parse their text with
 * inet_pton, IPv4 first, and treat an IPv4-mapped IPv6 address as the IPv4 address inside it.
 * resolveHostAddresses returns internal addresses along with the rest, so filtering them is left
 * to its caller.
 */
#include "core/net/public_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace tamrel::net {

namespace {

bool inV4Net(uint32_t addr, uint32_t net, int bits) {
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (addr & mask) == (net & mask);
}

bool isInternalV4(const in_addr& a) {
    // The network constants below are in host byte order, so the address is converted before
    // comparing.
    uint32_t v = ntohl(a.s_addr);
    return inV4Net(v, 0x7f000000, 8) ||   // loopback
           inV4Net(v, 0x0a000000, 8) ||   // private
           inV4Net(v, 0xac100000, 12) ||  // private
           inV4Net(v, 0xc0a80000, 16) ||  // private
           inV4Net(v, 0xa9fe0000, 16) ||  // link-local unicast
           inV4Net(v, 0xe0000000, 24) ||  // link-local multicast
           v == 0;                        // unspecified
}

bool isInternalV6(const in6_addr& a) {
    const uint8_t* b = a.s6_addr;
    static const uint8_t zero[16] = {};
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(b, zero, 16) == 0 || std::memcmp(b, loopback, 16) == 0 ||
           (b[0] & 0xfe) == 0xfc ||                    // unique local fc00::/7
           (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||  // link-local unicast fe80::/10
           (b[0] == 0xff && (b[1] & 0x0f) == 0x02);    // link-local multicast ff02::/16 (any flags)
}

// The IPv4 address an IPv4-mapped IPv6 address stands for.
std::optional<in_addr> mappedV4(const in6_addr& a) {
    if (!IN6_IS_ADDR_V4MAPPED(&a)) return std::nullopt;
    in_addr v4{};
    std::memcpy(&v4.s_addr, a.s6_addr + 12, 4);
    return v4;
}

}  // namespace

bool isInternalAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return isInternalV4(v4);
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (auto mapped = mappedV4(v6)) return isInternalV4(*mapped);
        return isInternalV6(v6);
    }
    return true;  // not an address at all: nothing to connect to
}

Result<std::vector<std::string>> resolveHostAddresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        return fail(::gai_strerror(rc));
    }
    // Takes ownership only after success, since a failed lookup leaves no list to free.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, ::freeaddrinfo);
    std::vector<std::string> addresses;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        // ai_addr points to a structure that depends on the family, so the address has to be taken
        // from the matching one; whatever is not AF_INET is read as IPv6.
        const void* raw =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                : &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr;
        if (::inet_ntop(ai->ai_family, raw, buf, sizeof buf) != nullptr) {
            std::string text(buf);
            // The linear search drops repeats while keeping the resolver's order. Mapped addresses
            // keep their IPv6 spelling here, unlike in usualAddressText.
            if (std::ranges::find(addresses, text) == addresses.end()) addresses.push_back(text);
        }
    }
    return addresses;
}

std::string usualAddressText(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    char buf[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return ::inet_ntop(AF_INET, &v4, buf, sizeof buf) ? buf : "";
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (auto mapped = mappedV4(v6)) return ::inet_ntop(AF_INET, &*mapped, buf, sizeof buf);
        return ::inet_ntop(AF_INET6, &v6, buf, sizeof buf) ? buf : "";
    }
    return {};
}

}  // namespace tamrel::net
