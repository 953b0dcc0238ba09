#pragma once

// Who holds the other end of a connection that comes from this host. Every local process shares
// the loopback addresses, so the address alone cannot tell nginx, the panel and a customer's
// program apart; the account that owns the client's socket can.

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace tamrel::http {

// The user id that owns the client's socket of the connection from `peer` to `local`, asked of
// the kernel's socket table; nothing when the kernel does not know the socket (the peer is not
// on this host, whatever address it used, or the lookup is not available).
std::optional<uid_t> localPeerOwner(const boost::asio::ip::tcp::endpoint& peer,
                                    const boost::asio::ip::tcp::endpoint& local);

}  // namespace tamrel::http
