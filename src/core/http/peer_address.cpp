#include "core/http/peer_address.hpp"

namespace tamrel::http {

namespace asio = boost::asio;

std::string peerAddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string connectionCountKey(const asio::ip::address& address) {
    if (address.is_v4() || address.to_v6().is_v4_mapped()) return peerAddressText(address);
    asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);  // the interface identifier, and no scope
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace tamrel::http
