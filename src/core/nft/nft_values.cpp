/*
 * Checks values from outside and gives them back in the one spelling that goes into nft commands.
 */
#include "core/nft/nft_values.hpp"

#include <fmt/format.h>

#include "core/net/ip_text.hpp"

namespace tamrel::nft {

Result<std::string> nftPort(std::string_view text) {
    auto port = net::parsePortNumber(text);
    if (!port) return failf("invalid port {:?}", text);
    return std::to_string(*port);
}

Result<std::string> nftSource(std::string_view text) {
    auto source = net::canonicalIPOrCIDR(text);
    if (!source) return failf("invalid address {:?}", text);
    return *source;
}

std::string_view sourceFamilyWord(std::string_view source) {
    // An IPv6 address contains a colon in every text form and an IPv4 one never does.
    return source.find(':') != std::string_view::npos ? "ip6" : "ip";
}

Result<void> checkNftComment(std::string_view comment) {
    for (char c : comment) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            return failf("invalid comment {:?}", comment);
        }
    }
    return {};
}

std::string quotedComment(std::string_view comment) {
    return fmt::format("\"{}\"", comment);
}

}  // namespace tamrel::nft
