#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "firewall/geoip/geo_state.hpp"

namespace tamrel::firewall {

// Each list is sorted byte-wise where said; the entries that fail a check are dropped silently.

// Trimmed, lower-cased two-letter codes (countryCodePattern), without duplicates, sorted.
std::vector<std::string> normalizeCountries(const std::vector<std::string>& countries);

// Trimmed, lower-cased keys of the known-bot table, without duplicates, sorted.
std::vector<std::string> normalizeBots(const std::vector<std::string>& bots);

// The bots with name and source trimmed whose name and source are both non-empty, in order.
std::vector<customBot> normalizeCustomBots(const std::vector<customBot>& bots);

// The allow list split for the sets: every trimmed entry that is exactly one address or prefix
// (net::isIPOrCIDR), each text once, as given.
struct AllowList {
    std::vector<std::string> all;  // sorted
    std::vector<std::string> v4;   // input order
    std::vector<std::string> v6;   // input order
};
AllowList normalizeAllowIPs(const std::vector<std::string>& entries);

// The IPv4 and IPv6 entries together, sorted.
std::vector<std::string> normalizeJoin(const std::vector<std::string>& v4,
                                       const std::vector<std::string>& v6);

// "allow" for exactly "allow", else "block".
std::string resolveMode(std::string_view mode);

// True for an address in 127.0.0.0/8, ::1, or an IPv4-mapped loopback address.
bool isLoopbackIP(std::string_view address);

}  // namespace tamrel::firewall
