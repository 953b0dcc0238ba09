/*
 * Decides whether a URL may be downloaded and from which address. It parses the URL with curl's
 * own parser, admits only http and https, resolves the host and returns the first address that is
 * not internal. Host, port and address come back together, so the caller can connect to the very
 * address checked here without a second lookup.
 */
#include "joomla/extensions/joomla_download_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/net/public_address.hpp"

namespace tamrel::joomla {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part of a parsed URL, empty when it has none.
std::string urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
    // curl allocates the value, so it is copied and then released with curl_free.
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

Result<SafeDownloadTarget> resolveSafeDownloadIP(const std::string& url,
                                                 const net::HostResolver& resolve) {
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed) return fail("invalid url: out of memory");
    // Any scheme and an empty host parse, so that they get their own answers below.
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                    CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY);
        rc != CURLUE_OK) {
        return fail(std::string("invalid url: ") + curl_url_strerror(rc), ErrorCode::invalidInput);
    }
    std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") {
        return fail("only http/https URLs are allowed", ErrorCode::invalidInput);
    }
    // curl reads "https:///x" as the host "x"; such a URL names no host at all.
    size_t authority = url.find(':') + 1;
    if (url.compare(authority, 2, "//") != 0 ||
        url.find_first_of("/?#", authority + 2) == authority + 2 || url.size() == authority + 2) {
        return fail("url has no host", ErrorCode::invalidInput);
    }
    std::string host = urlPart(parsed.get(), CURLUPART_HOST);
    // An IPv6 literal comes in brackets, which are removed before the host is resolved.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) return fail("url has no host", ErrorCode::invalidInput);
    std::string port = urlPart(parsed.get(), CURLUPART_PORT);
    // The parser gives a port only if the URL spells one out, while the pin always needs one.
    if (port.empty()) port = scheme == "https" ? "443" : "80";

    auto addresses = resolve(host);
    if (!addresses || addresses->empty()) {
        return fail("could not resolve host", ErrorCode::invalidInput);
    }
    for (const std::string& address : *addresses) {
        std::string text = net::usualAddressText(address);
        // Addresses with no usual text form and internal ones are skipped, not fatal: a host with
        // one internal and one public address yields the public one.
        if (!text.empty() && !net::isInternalAddress(text)) {
            return SafeDownloadTarget{.host = host, .port = port, .address = text};
        }
    }
    return fail("host resolves only to internal/private addresses", ErrorCode::invalidInput);
}

}  // namespace tamrel::joomla
