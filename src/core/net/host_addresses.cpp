/*
 * Lists the host's addresses that its services can use and picks one per IP version from them. The
 * system's interface list is walked, each socket address is reduced to a family and raw bytes, and
 * usableAddress then filters these and turns them into text. detectPublicIPs takes the first match
 * per version from that list, so the order of the list decides its answer. No state is kept, and
 * each call asks the system again.
 */
#include "core/net/host_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/fs/sys_error.hpp"

namespace tamrel::net {

namespace {

bool isMappedV4(const RawAddress& a) {
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return a.family == AF_INET6 && std::equal(mapped, mapped + 12, a.bytes.begin());
}

// Gives nothing for a null pointer or for a family other than IPv4 and IPv6, such as the
// link-layer entries getifaddrs also reports.
std::optional<RawAddress> rawAddressOf(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    RawAddress raw;
    raw.family = sa->sa_family;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        // The bytes are copied in network order, so bytes[0] is the first part of the dotted form,
        // as usableAddress expects.
        std::memcpy(raw.bytes.data(), &in->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(raw.bytes.data(), &in6->sin6_addr, 16);
    } else {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> usableAddress(const RawAddress& address) {
    RawAddress a = address;
    if (isMappedV4(a)) {
        std::copy(a.bytes.begin() + 12, a.bytes.end(), a.bytes.begin());
        a.family = AF_INET;
    }
    const unsigned char* b = a.bytes.data();
    if (a.family == AF_INET) {
        if (b[0] == 127) return std::nullopt;                            // loopback
        if (b[0] == 169 && b[1] == 254) return std::nullopt;             // link-local
        if (b[0] == 224 && b[1] == 0 && b[2] == 0) return std::nullopt;  // link-local multicast
    } else if (a.family == AF_INET6) {
        static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
        if (std::equal(loopback, loopback + 16, b)) return std::nullopt;
        // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does
        // not.
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return std::nullopt;  // fe80::/10
        // The low four bits of the second byte are the scope and the high four are flags, so
        // ff12:: is dropped as well as ff02::.
        if (b[0] == 0xff && (b[1] & 0x0f) == 0x02) return std::nullopt;  // ff02::/16 scope
    } else {
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(a.family, b, text, sizeof text) == nullptr) return std::nullopt;
    return std::pair{std::string(text), std::string(a.family == AF_INET ? "ipv4" : "ipv6")};
}

Result<std::vector<ipInfo>> listUsableAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::unexpected(fs::sysError("list", "interfaces", errno));
    // Frees the list on every way out, including the failure return below; `list` stays a plain
    // pointer for the loops.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    std::unique_ptr<struct if_nameindex, decltype(&::if_freenameindex)> interfaces(
        ::if_nameindex(), &::if_freenameindex);
    if (!interfaces) return std::unexpected(fs::sysError("list", "interfaces", errno));

    std::vector<ipInfo> usable;
    // The array ends with an entry whose index is 0. The whole address list is scanned again for
    // each interface, which groups the results by interface even where getifaddrs mixes them.
    for (const struct if_nameindex* iface = interfaces.get(); iface->if_index != 0; ++iface) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (std::strcmp(entry->ifa_name, iface->if_name) != 0) continue;
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            // Only addresses given with their network count; a peer address has no mask.
            if (entry->ifa_netmask == nullptr) continue;
            auto raw = rawAddressOf(entry->ifa_addr);
            if (!raw) continue;
            if (auto found = usableAddress(*raw)) {
                usable.push_back({found->first, found->second, iface->if_name});
            }
        }
    }
    return usable;
}

PublicIPs detectPublicIPs() {
    PublicIPs ips;
    auto addresses = listUsableAddresses();
    if (!addresses) return ips;
    for (const ipInfo& info : *addresses) {
        // usableAddress names only "ipv4" and "ipv6", so whatever is not the first belongs in the
        // second slot.
        std::string& slot = info.Version == "ipv4" ? ips.ipv4 : ips.ipv6;
        if (slot.empty()) slot = info.Address;
    }
    return ips;
}

}  // namespace tamrel::net
