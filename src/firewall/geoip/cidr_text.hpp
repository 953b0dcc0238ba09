#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::firewall {

// The longest line an address list document may have; a longer one makes the document unusable.
inline constexpr std::size_t maxListLineBytes = 64 * 1024;

// Address entries of one source, split by family. Each entry keeps the text it had in the
// source (trimmed); it has passed net::isIPOrCIDR, so it is exactly one address or prefix.
struct CidrLists {
    std::vector<std::string> v4;
    std::vector<std::string> v6;

    void append(CidrLists&& more);
};

// True when the entry (one that passed net::isIPOrCIDR) belongs into an IPv4 set: an IPv4
// address or prefix, or an IPv4-mapped IPv6 one that nft reads as IPv4.
bool isIPv4Entry(std::string_view entry);

// The entry as it goes into an nft set: its canonical form (net::canonicalIPOrCIDR), so host
// bits after the prefix are cleared and a mapped IPv4 address is written as IPv4.
std::string nftElement(std::string_view entry);

// One token of an address list: a single address, or an address with a prefix length, and
// nothing else (no zone index, no comment after it). A valid token is added unchanged to the list
// of its family; an empty token, a comment ("#…") or anything else adds nothing. True when the
// token was added.
bool splitCIDRToken(std::string_view token, CidrLists& into);

// The entries of a range document. The JSON form ({"prefixes":[{"ipv4Prefix":…},
// {"ipv6Prefix":…}]}) with a non-empty prefixes list gives its prefixes (each must be an address
// with a prefix length; it lands in the list of its own family, whatever its key says);
// otherwise every line is one token of splitCIDRToken. Reading stops at a line over 64 KiB.
CidrLists parseCIDRSource(std::string_view document);

}  // namespace tamrel::firewall
