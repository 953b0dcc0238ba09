#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::mailsvc::inbound {

// What the inbound whitelist's tables say: the entries of the hosts text, which of them are
// addresses or networks, and the three table texts.

// The entries of a hosts text: split at ",", ";" and line feeds, trimmed, empty ones dropped;
// order and repeats stay.
std::vector<std::string> whitelistEntries(std::string_view hosts);

// Whether the text before an entry's first "/" (the whole entry without one) is an IPv4 address
// in dotted decimal without leading zeros or an IPv6 address without a zone.
bool looksLikeIPOrCIDR(std::string_view entry);

// Why an entry cannot be a table key (white space, a control character, a comment mark, a
// comma), or nothing.
std::optional<std::string> whitelistEntryRefusal(std::string_view entry);

// The hash access table: the entries, then the loopback addresses, each with " OK".
std::string clientAccessText(const std::vector<std::string>& entries);

// The CIDR access table beside it: the address and network entries, as Postfix's cidr table
// matches them (a hash table never matches a network), then the loopback networks.
std::string clientAccessCidrText(const std::vector<std::string>& entries);

// The milter bypass CIDR table: every entry that looks like an address or network with
// " DISABLE" ("/32" or "/128" added to a bare address), then the loopback networks.
std::string milterBypassText(const std::vector<std::string>& entries);

}  // namespace tamrel::mailsvc::inbound
