/*
 * Sends a POST and walks its redirects by hand, one curl request per hop, so a target is checked
 * before any header goes to it. postBody builds the header list once and loops over sendOneHop,
 * which reports the status and the redirect target. The hops share that list and the body, so both
 * have to outlive the loop.
 */
#include "core/download/post_body.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/download/curl_request.hpp"
#include "core/text/ascii.hpp"

namespace tamrel {

namespace {

constexpr int maxSameOriginRedirects = 10;

struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;

// Reporting the whole chunk as taken keeps the transfer going; without a callback curl would write
// the body to standard output.
size_t dropAnswerBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// "scheme://host:port" of an absolute URL, the port written out also where it is the default;
// nullopt when curl cannot read the URL.
std::optional<std::string> originOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string parts[3];
    const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
    for (int i = 0; i < 3; ++i) {
        char* part = nullptr;
        // With CURLU_DEFAULT_PORT an https URL without a port yields 443, so it compares equal to
        // one that spells out :443.
        if (curl_url_get(parsed.get(), which[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) {
            return std::nullopt;
        }
        parts[i] = text::toLowerAscii(part);
        curl_free(part);
    }
    return fmt::format("{}://{}:{}", parts[0], parts[1], parts[2]);
}

struct PostHop {
    long status = 0;
    std::string location;  // the absolute target of a redirect, else empty
};

Result<PostHop> sendOneHop(const std::string& url, bool post, const std::string& body,
                           curl_slist* headers, const TransferStop& stop) {
    auto request = CurlRequest::make(url, stop);
    if (!request) return std::unexpected(request.error());
    CURL* h = request->handle();
    // Overrides the redirect following that CurlRequest::make turned on, so a redirect comes back
    // as an ordinary answer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, dropAnswerBody);
    if (post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl keeps only this pointer, so body must stay alive until perform returns; the
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (auto done = request->perform(); !done) {
        return wrapf(done.error(), "http post {}: {}", url);
    }
    PostHop hop;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
    const char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) hop.location = location;
    return hop;
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<long> postBody(const std::string& url, std::string_view contentType, const std::string& body,
                      const std::vector<std::string>& headers, const TransferStop& stop) {
    std::optional<std::string> origin = originOf(url);
    CurlHeaderList list;
    auto append = [&](const std::string& line) {
        // Appending to a non-empty list returns the same head, so the old pointer is released
        // before reset, which would otherwise free the list still in use.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown != nullptr) {
            (void)list.release();
            list.reset(grown);
        }
    };
    append(fmt::format("Content-Type: {}", contentType));
    for (const std::string& line : headers) append(line);
    // curl would add "Expect: 100-continue" for larger bodies and wait for the peer to agree.
    append("Expect:");

    std::string target = url;
    bool post = true;
    for (int hops = 0;; ++hops) {
        auto hop = sendOneHop(target, post, body, list.get(), stop);
        if (!hop) return std::unexpected(hop.error());
        if (!isRedirectStatus(hop->status) || hop->location.empty()) return hop->status;
        // hops counts the redirects already followed: ten are allowed, and an eleventh fails here.
        if (hops == maxSameOriginRedirects) {
            return failf("http post {}: stopped after {} redirects", url, maxSameOriginRedirects);
        }
        // Compared with the origin of the first URL, not of the previous hop; a target curl cannot
        // read gives nullopt and is refused.
        if (!origin || originOf(hop->location) != origin) {
            return failf("redirect to {} refused: it leaves {}", hop->location,
                         origin.value_or(url));
        }
        // Never set back to true: after a 302, a later 307 repeats the GET.
        if (hop->status != 307 && hop->status != 308) post = false;
        target = std::move(hop->location);
    }
}

}  // namespace tamrel
