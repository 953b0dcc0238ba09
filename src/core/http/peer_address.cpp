/*
 * Gives a peer address its text, the key its connections are counted under, and a yes or no
 * against a configured network. All three treat an IPv4-mapped IPv6 address as the IPv4 address
 * inside it, so a client on a dual-stack socket looks like any IPv4 client.
 */
#include "core/http/peer_address.hpp"

namespace tamrel::http {

namespace asio = boost::asio;

std::string peerAddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// IPv6 peers share a key per /64: 2001:db8:1:2::5 and 2001:db8:1:2::9 both give
// "2001:db8:1:2::/64".
std::string connectionCountKey(const asio::ip::address& address) {
    if (address.is_v4() || address.to_v6().is_v4_mapped()) return peerAddressText(address);
    asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);  // the interface identifier, and no scope
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

Result<TrustedSource> TrustedSource::parse(std::string_view text) {
    TrustedSource source;
    if (text.empty()) return source;
    std::string whole(text);
    if (whole.find('/') == std::string::npos) {
        whole += whole.find(':') == std::string::npos ? "/32" : "/128";
    }
    boost::system::error_code ec;
    if (whole.find(':') == std::string::npos) {
        source.network_ = asio::ip::make_network_v4(whole, ec);
    } else {
        source.network_ = asio::ip::make_network_v6(whole, ec);
    }
    if (ec) return failf("trusted source {:?} is no address or prefix", std::string(text));
    return source;
}

bool TrustedSource::contains(const asio::ip::address& peer) const {
    asio::ip::address address = peer;
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    if (const auto* v4 = std::get_if<asio::ip::network_v4>(&network_)) {
        return address.is_v4() &&
               asio::ip::network_v4(address.to_v4(), v4->prefix_length()).canonical() ==
                   v4->canonical();
    }
    if (const auto* v6 = std::get_if<asio::ip::network_v6>(&network_)) {
        if (!address.is_v6()) return false;
        asio::ip::address_v6 plain = address.to_v6();
        // The comparison includes the scope id, so a link-local peer's would keep it from matching
        // a source written without one.
        plain.scope_id(0);
        return asio::ip::network_v6(plain, v6->prefix_length()).canonical() == v6->canonical();
    }
    return false;
}

}  // namespace tamrel::http
