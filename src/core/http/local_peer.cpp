/*
 * Finds the account behind a connection from this host by asking the kernel, over a sock_diag
 * netlink socket, for the TCP socket whose own address and port are our peer's. localPeerOwner
 * brings both endpoints to the client's address family, sends one exact lookup and reads one
 * reply. A failure at any of these steps gives nullopt.
 */
#include "core/http/local_peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/fs/unique_fd.hpp"

namespace tamrel::http {

namespace asio = boost::asio;

namespace {

// IPv4 peers of the dual-stack listener come as "::ffff:a.b.c.d"; the client's socket is IPv4.
asio::ip::address clientSideAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// The bytes go in as to_bytes gives them, in network order. IPv4 fills the first of the four
// words; the others stay zero from the caller's ask{}.
void putAddress(__be32 (&into)[4], const asio::ip::address& address) {
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        std::memcpy(&into[0], bytes.data(), bytes.size());
    } else {
        auto bytes = address.to_v6().to_bytes();
        std::memcpy(&into[0], bytes.data(), bytes.size());
    }
}

}  // namespace

std::optional<uid_t> localPeerOwner(const asio::ip::tcp::endpoint& peer,
                                    const asio::ip::tcp::endpoint& local) {
    const asio::ip::address from = clientSideAddress(peer.address());
    const asio::ip::address to = clientSideAddress(local.address());
    // A request names one address family, so a mixed pair cannot be looked up.
    if (from.is_v4() != to.is_v4()) return std::nullopt;

    fs::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;
    // The client's socket seen from its own side: its address and port are our peer's.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP this asks for one exact socket, not a listing.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = from.is_v4() ? AF_INET : AF_INET6;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    ask.request.id.idiag_sport = htons(peer.port());
    ask.request.id.idiag_dport = htons(local.port());
    putAddress(ask.request.id.idiag_src, from);
    putAddress(ask.request.id.idiag_dst, to);
    // No cookie is known beforehand, so the socket is matched without one.
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (::send(diag.get(), &ask, sizeof(ask), 0) != static_cast<ssize_t>(sizeof(ask))) {
        return std::nullopt;
    }
    // The kernel answers while it takes the request: the reply is there when send returns.
    alignas(nlmsghdr) char reply[1024];
    ssize_t got = ::recv(diag.get(), reply, sizeof(reply), MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    int left = static_cast<int>(got);
    // An error reply has the type NLMSG_ERROR and stops here, as does a message too short to hold
    // inet_diag_msg.
    if (!NLMSG_OK(header, left) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    return found->idiag_uid;
}

}  // namespace tamrel::http
