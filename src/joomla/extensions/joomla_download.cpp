/*
 * Downloads a URL into an open file while tying each connection to an address checked beforehand.
 * downloadPinned loops over single requests made by fetchOneHop, which returns either a redirect's
 * target or nothing when the body is complete. Each target gets its own check and its own pinned
 * address before the next request, so curl is never left to follow a redirect itself.
 */
#include "joomla/extensions/joomla_download.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/download/curl_request.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"

namespace tamrel::joomla {

namespace {

constexpr int joomlaMaxRedirects = 10;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Shared by both curl callbacks of one request: the body writer uses the descriptor and stores its
// error, the peer check compares the address.
struct PinnedSink {
    int fd;
    std::string address;
    std::optional<Error> failure;
};

size_t writePinnedBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<PinnedSink*>(user);
    std::string_view chunk(data, size * count);
    if (auto written = fs::writeAll(sink->fd, chunk, "download"); !written) {
        sink->failure = written.error();
        // Returning fewer bytes than were handed over makes curl abort the transfer.
        return 0;
    }
    return chunk.size();
}

// Refuses a connection to any address but the pinned one, whatever made curl pick it.
int checkPinnedPeer(void* user, char* primaryIP, char*, int, int) {
    auto* sink = static_cast<PinnedSink*>(user);
    // Compared as text, so the pinned address must be spelled the way curl reports it.
    return sink->address == primaryIP ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

Result<void> emptyFile(int fd) {
    // Both calls are needed: truncating leaves the file offset where it was, and the next write
    // would then leave a gap of zeros at the start.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return std::unexpected(fs::sysError("truncate", "download", errno));
    }
    return {};
}

// One request, no redirect followed. Returns the redirect's target, or nothing once the body is
// in the file.
Result<std::optional<std::string>> fetchOneHop(const std::string& url,
                                               const SafeDownloadTarget& target, int fd,
                                               const TransferStop& stop) {
    if (auto emptied = emptyFile(fd); !emptied) return std::unexpected(emptied.error());
    auto request = CurlRequest::make(url, stop);
    if (!request) return std::unexpected(request.error());
    CURL* h = request->handle();
    // An IPv6 address holds colons itself, so it goes in brackets to keep it apart from the host
    // and port fields before it.
    const bool v6 = target.address.find(':') != std::string::npos;
    std::string pin = fmt::format("{}:{}:{}", target.host, target.port,
                                  v6 ? "[" + target.address + "]" : target.address);
    // curl doesn't copy this list, so it has to live until perform has returned.
    std::unique_ptr<curl_slist, SlistFree> resolveList(curl_slist_append(nullptr, pin.c_str()));
    PinnedSink sink{.fd = fd, .address = target.address, .failure = std::nullopt};
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList.get());
    // Turns off proxies for every host, including those set in the environment; through a proxy
    // the peer would not be the pinned address.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writePinnedBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, checkPinnedPeer);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &sink);
    auto performed = request->perform();
    // Checked first, because curl itself would only report a general write error and hide the
    // actual cause.
    if (sink.failure) return std::unexpected(*sink.failure);
    if (!performed) return std::unexpected(performed.error());
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        const char* next = nullptr;
        // The text belongs to the curl handle, so it is copied into a string before the request
        // goes away.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) return failf("HTTP status {} without a target", status);
        return std::optional<std::string>(next);
    }
    if (status < 200 || status >= 300) return failf("HTTP status {}", status);
    return std::optional<std::string>();
}

}  // namespace

Result<void> downloadPinned(const std::string& url, const SafeDownloadTarget& target, int fd,
                            const net::HostResolver& resolve, const TransferStop& stop) {
    std::string current = url;
    SafeDownloadTarget pinned = target;
    for (int hop = 0;; ++hop) {
        auto next = fetchOneHop(current, pinned, fd, stop);
        if (!next) return std::unexpected(next.error());
        if (!*next) return {};
        // Hops count from 0, so ten redirects are followed with eleven requests, and a redirect
        // from the eleventh is refused. Any body a redirect sent is removed by emptyFile on the
        // next hop.
        if (hop == joomlaMaxRedirects) return fail("too many redirects");
        std::string following = **next;
        if (current.starts_with("https:") && !following.starts_with("https:")) {
            return failf("redirect from https to {} refused", following);
        }
        auto checked = resolveSafeDownloadIP(following, resolve);
        if (!checked) return wrapf(checked.error(), "redirect to {}: {}", following);
        // URL and pin change together; a pin left from the previous hop would not fit the new
        // host.
        current = std::move(following);
        pinned = std::move(*checked);
    }
}

}  // namespace tamrel::joomla
