/*
 * Asks the nginx on this host for a site's front page twice and gives the cache header of the
 * second answer. The site's URL is cut down to its host first, so its scheme, port and path play
 * no part in the request. While a request runs, curl hands the header lines to a callback that
 * keeps the wanted value in a local of the requesting function, and the body is dropped. A failure
 * ends as an empty string, just like an answer without the header.
 */
#include "wordpress/cache/wp_cache_probe.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/download/curl_request.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::wordpress {

namespace {

constexpr long probeConnectSeconds = 4;
// Covers the whole request, connecting included, so the two requests of one probe can take about
// 12 s together.
constexpr long probeRequestMillis = 6000;

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The URL's host without a port, when it has one that is a domain name.
std::optional<std::string> probeHost(const std::string& siteUrl) {
    if (siteUrl.empty()) return std::nullopt;
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, siteUrl.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return std::nullopt;
    }
    std::string out(host);
    // The host string from curl_url_get belongs to the caller; it is freed before the pattern
    // check so that no return below leaks it.
    curl_free(host);
    if (!patterns::matches(patterns::domainNamePattern(), out)) return std::nullopt;
    return out;
}

// The cache header of the answer's last status block, which curl hands over line by line.
struct HeaderWatch {
    std::string value;
};

size_t watchHeader(char* data, size_t size, size_t count, void* user) {
    auto* watch = static_cast<HeaderWatch*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) watch->value.clear();
    size_t colon = line.find(':');
    // The colon must stand exactly where the name ends (index 14 for "X-Tamrel-Cache"), which
    // rules out longer and shorter names; case is ignored, as HTTP header names demand.
    if (colon != std::string_view::npos && colon == fastCGICacheHeader.size() &&
        curl_strnequal(line.data(), fastCGICacheHeader.data(), colon)) {
        watch->value = std::string(text::trimSpace(line.substr(colon + 1)));
    }
    // Curl takes a different count as an error and aborts the transfer.
    return size * count;
}

size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One GET of https://<host>/ through this host's nginx; the cache header, or nothing when the
// request failed.
std::optional<std::string> probeOnce(const std::string& host) {
    auto req = CurlRequest::make("https://" + host + "/");
    if (!req) return std::nullopt;
    CURL* h = req->handle();
    // The empty fields before the address match whatever host and port is asked for. Curl keeps
    // the pointer and does not copy the list, so it has to live until perform() is done.
    std::unique_ptr<curl_slist, CurlListFree> connectTo(
        curl_slist_append(nullptr, ("::127.0.0.1:443")));
    if (!connectTo) return std::nullopt;
    HeaderWatch watch;
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, probeConnectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, probeRequestMillis);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, watchHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &watch);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardBody);
    if (!req->perform()) return std::nullopt;
    return watch.value;
}

}  // namespace

std::string probeFastCGICache(const std::string& siteUrl) {
    auto host = probeHost(siteUrl);
    // An answer without the header still counts as a success here, an optional holding an empty
    // string; only a failed request skips the second one.
    if (!host || !probeOnce(*host)) return {};
    return probeOnce(*host).value_or("");
}

}  // namespace tamrel::wordpress
