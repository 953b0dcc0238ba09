/*
 * Checks and normalises the text of IP addresses, prefixes and port numbers. isIPOrCIDR and
 * canonicalIPOrCIDR share one parser, so they accept exactly the same input; the canonical form is
 * then worked out on the parsed bytes and printed by inet_ntop. A character check runs before each
 * inet_pton call, because that function sees only a C string. Ports follow their own, looser rule
 * for leading zeros.
 */
#include "core/net/ip_text.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>

namespace tamrel::net {

namespace {

struct ParsedAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};
    int prefix = -1;  // -1: no prefix written
};

std::optional<int> parseDecimal(std::string_view text, int max) {
    // A lone "0" passes but "024" does not. At most five digits always fit an int.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    int value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

// Every character an address or prefix can be written with. inet_pton reads a C string, so a NUL
// would end the text early and let whatever follows it through.
bool onlyAddressCharacters(std::string_view text) {
    return !text.empty() &&
           text.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string_view::npos;
}

std::optional<ParsedAddress> parse(std::string_view text) {
    if (!onlyAddressCharacters(text)) return std::nullopt;
    size_t slash = text.find('/');
    // Without a slash, `slash` is npos and substr takes the whole text.
    std::string address(text.substr(0, slash));
    ParsedAddress parsed;
    if (::inet_pton(AF_INET, address.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = AF_INET;
    } else if (::inet_pton(AF_INET6, address.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = AF_INET6;
    } else {
        return std::nullopt;
    }
    if (slash == std::string_view::npos) return parsed;
    auto prefix = parseDecimal(text.substr(slash + 1), parsed.family == AF_INET ? 32 : 128);
    if (!prefix) return std::nullopt;
    parsed.prefix = *prefix;
    return parsed;
}

bool isMappedIPv4(const ParsedAddress& a) {
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return a.family == AF_INET6 && std::equal(mapped, mapped + 12, a.bytes.begin());
}

}  // namespace

bool isIPv4Address(std::string_view text) {
    std::array<unsigned char, 4> bytes{};
    return onlyAddressCharacters(text) &&
           ::inet_pton(AF_INET, std::string(text).c_str(), bytes.data()) == 1;
}

bool isIPOrCIDR(std::string_view text) {
    return parse(text).has_value();
}

std::optional<std::string> canonicalIPOrCIDR(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) return std::nullopt;
    ParsedAddress a = *parsed;
    if (isMappedIPv4(a) && (a.prefix < 0 || a.prefix >= 96)) {
        std::copy(a.bytes.begin() + 12, a.bytes.end(), a.bytes.begin());
        a.family = AF_INET;
        if (a.prefix >= 0) a.prefix -= 96;
    }
    const int bits = a.family == AF_INET ? 32 : 128;
    // Runs after the conversion, so a mapped address with /128, by now /32, loses its prefix as
    // well.
    if (a.prefix == bits) a.prefix = -1;
    if (a.prefix >= 0) {
        for (int bit = a.prefix; bit < bits; ++bit) {
            a.bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
        }
    }
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(a.family, a.bytes.data(), out, sizeof out) == nullptr) return std::nullopt;
    std::string canonical(out);
    if (a.prefix >= 0) canonical += "/" + std::to_string(a.prefix);
    return canonical;
}

std::optional<int> parsePortNumber(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    size_t first = text.find_first_not_of('0');
    // Nothing but zeros means port 0, which is refused.
    if (first == std::string_view::npos) return std::nullopt;
    text.remove_prefix(first);
    // Counted after the zeros are gone, so "000080" is still 80. Five digits reach 99999 at most,
    // so the sum below cannot overflow.
    if (text.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
    return value;
}

}  // namespace tamrel::net
