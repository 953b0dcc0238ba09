#pragma once

// How the server names a connection's peer: in the request log, and when it counts connections
// per client against AGENT_MAX_CONNECTIONS_PER_IP.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "core/error/error.hpp"

namespace tamrel::http {

// The peer as the request log shows it. The dual-stack listener sees IPv4 peers as
// "::ffff:a.b.c.d"; they are shown as IPv4.
std::string peerAddressText(const boost::asio::ip::address& address);

// The client a connection is counted against: an IPv4 address (also one mapped into IPv6) on its
// own, an IPv6 address by its /64 ("2001:db8:1:2::/64"), the prefix a single host or customer
// line is given, so that one client cannot pass the cap by taking a fresh address of its
// prefix for every connection.
std::string connectionCountKey(const boost::asio::ip::address& address);

// The panel's own address or prefix (AGENT_TRUSTED_SOURCE): its connections are never refused
// or closed to make room for other clients.
class TrustedSource {
  public:
    // "" trusts nobody; otherwise an address or a prefix ("198.51.100.0/24", "2001:db8::/48").
    static Result<TrustedSource> parse(std::string_view text);
    bool contains(const boost::asio::ip::address& peer) const;

  private:
    std::variant<std::monostate, boost::asio::ip::network_v4, boost::asio::ip::network_v6> network_;
};

}  // namespace tamrel::http
