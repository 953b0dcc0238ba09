#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::joomla {

// Where a checked download may go: the URL's host and port, and the one address the connection
// is pinned to.
struct SafeDownloadTarget {
    std::string host;
    std::string port;
    std::string address;
};

// The addresses a host name stands for, in the resolver's order.
using HostResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// The system resolver (getaddrinfo); an address literal stands for itself.
Result<std::vector<std::string>> resolveHostAddresses(const std::string& host);

// Checks a download URL before the agent fetches it: http or https only ("only http/https URLs
// are allowed"), a host ("url has no host"), and the first address of the host that is neither
// loopback, private, link-local, link-local multicast nor unspecified (IPv4 in IPv6 form judged
// as IPv4). Other failures: "invalid url: <why>", "could not resolve host",
// "host resolves only to internal/private addresses". The port is the URL's, else 443 for https
// and 80 for http. The URL is read by the same parser the download uses, so the host checked is
// the host connected to.
Result<SafeDownloadTarget> resolveSafeDownloadIP(
    const std::string& url, const HostResolver& resolve = resolveHostAddresses);

// Whether an address (IPv4 or IPv6 text) is one a download must not reach.
bool isInternalAddress(const std::string& address);

}  // namespace tamrel::joomla
