#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/net/public_address.hpp"

namespace tamrel::joomla {

// Where a checked download may go: the URL's host and port, and the one address the connection
// is pinned to.
struct SafeDownloadTarget {
    std::string host;
    std::string port;
    std::string address;
};

// Checks a download URL before the agent fetches it: http or https only ("only http/https URLs
// are allowed"), a host ("url has no host"), and the first address of the host that is neither
// loopback, private, link-local, link-local multicast nor unspecified (IPv4 in IPv6 form judged
// as IPv4). Other failures: "invalid url: <why>", "could not resolve host",
// "host resolves only to internal/private addresses". The port is the URL's, else 443 for https
// and 80 for http. The URL is read by the same parser the download uses, so the host checked is
// the host connected to.
Result<SafeDownloadTarget> resolveSafeDownloadIP(
    const std::string& url, const net::HostResolver& resolve = net::resolveHostAddresses);

}  // namespace tamrel::joomla
