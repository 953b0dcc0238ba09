#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::net {

// True for one IPv4 or IPv6 address, optionally followed by "/" and a decimal prefix length that
// suits the address family ("203.0.113.0/24", "2001:db8::/32"). Nothing else passes: no zone
// index, no leading zeros in an IPv4 part or in the prefix length, nothing after the address, so
// the text can stand as one word in nginx or nft text.
bool isIPOrCIDR(std::string_view text);

// True for one IPv4 address in dotted decimal notation only: four decimal parts from 0 to 255
// without leading zeros, nothing before or after ("10.0.0.1"; not "10.1", "::ffff:10.0.0.1" or
// "10.0.0.1/32").
bool isIPv4Address(std::string_view text);

// The address or prefix of isIPOrCIDR in the form nft prints it back: lower-case IPv6 in its
// shortest form, an IPv4-mapped IPv6 address as plain IPv4, host bits after the prefix cleared,
// and a full-length prefix ("/32", "/128") dropped. Unset for any text isIPOrCIDR refuses.
std::optional<std::string> canonicalIPOrCIDR(std::string_view text);

// A TCP or UDP port written as decimal digits only, from 1 to 65535; leading zeros are read as
// decimal ("0022" is 22). Unset for anything else.
std::optional<int> parsePortNumber(std::string_view text);

}  // namespace tamrel::net
