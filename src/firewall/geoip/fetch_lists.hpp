#pragma once

#include <string>
#include <string_view>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"
#include "firewall/geoip/cidr_text.hpp"

namespace tamrel::firewall {

// The address lists of one GeoIP apply. `apply` carries the apply's deadline and the caller's
// hang-up; each request has its own client and gives up after 20 s at the latest.

// The IPv4 and IPv6 networks of a country (a lower-case two-letter code), the IPv4 document
// first. Each document is read as a stream, line by line: empty lines and "#" comments are
// skipped, and a line counts only when it is an address with a prefix length of the document's
// family. A document that answers 404 has no networks. Every other outcome fails, because an
// apply must not go on as if the country had no networks: a transport failure or time-out (also
// logged at Warn as "geoip: fetch failed" with "url" and "error"), another status
// ("<url>: HTTP <status>"), or a line over 64 KiB.
Result<CidrLists> fetchCountryCIDRs(std::string_view country, const TransferStop& apply);

// The entries of the range document at `url` (parseCIDRSource of at most its first 8 MiB). Never
// fails: an address that makes no request, a transport failure (logged at Warn as
// "geoip: bot source fetch failed" with "url" and "error") or a status other than 200 give
// nothing.
CidrLists fetchCIDRsFromURL(const std::string& url, const TransferStop& apply);

// The ranges of a known bot: the first of its documents that yields anything, else its fixed
// networks. An unknown key gives nothing without a request.
CidrLists fetchBotCIDRs(std::string_view key, const TransferStop& apply);

// The ranges of an operator's bot. A source that begins with "http://" or "https://" is the
// address of a range document; any other source is an inline list of addresses and prefixes
// separated by blanks, tabs, line breaks or commas, each one token of splitCIDRToken.
CidrLists fetchCustomBotCIDRs(std::string_view source, const TransferStop& apply);

}  // namespace tamrel::firewall
