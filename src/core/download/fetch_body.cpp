/*
 * Reads an HTTP answer into memory up to a byte limit. Both entry points go through fetchFrom,
 * which gives curl a Sink on its own stack; during perform curl calls keepUpToLimit for the
 * arriving chunks, and that fills the FetchedBody the Sink points to.
 */
#include "core/download/fetch_body.hpp"

#include <algorithm>
#include <string_view>

#include "core/download/curl_request.hpp"

namespace tamrel {

namespace {

struct Sink {
    std::size_t limit;
    FetchedBody* into;
};

size_t keepUpToLimit(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::string_view chunk(data, size * count);
    // Cannot wrap below zero, since the body never grows past limit. With limit 10 and 8 bytes
    // held, room is 2: a 5-byte chunk adds 2 and sets cut, while a 2-byte chunk fits exactly and
    // leaves cut false.
    std::size_t room = sink->limit - sink->into->body.size();
    if (chunk.size() > room) {
        sink->into->body.append(chunk.substr(0, room));
        sink->into->cut = true;
        return 0;  // the rest is not wanted: curl ends the transfer
    }
    sink->into->body.append(chunk);
    return chunk.size();
}

Result<FetchedBody> fetchFrom(const std::string& url, std::size_t limit, const TransferStop& stop,
                              const std::string* socketPath) {
    auto request = CurlRequest::make(url, stop);
    if (!request) return std::unexpected(request.error());
    FetchedBody fetched;
    Sink sink{limit, &fetched};
    if (socketPath != nullptr) {
        curl_easy_setopt(request->handle(), CURLOPT_UNIX_SOCKET_PATH, socketPath->c_str());
    }
    curl_easy_setopt(request->handle(), CURLOPT_WRITEFUNCTION, keepUpToLimit);
    curl_easy_setopt(request->handle(), CURLOPT_WRITEDATA, &sink);
    auto performed = request->perform();
    // The callback's 0 makes perform fail, so a failure with cut set still counts as an answer.
    if (!performed && !fetched.cut) return wrapf(performed.error(), "http get {}: {}", url);
    curl_easy_getinfo(request->handle(), CURLINFO_RESPONSE_CODE, &fetched.status);
    return fetched;
}

}  // namespace

Result<FetchedBody> fetchBody(const std::string& url, std::size_t limit, const TransferStop& stop) {
    return fetchFrom(url, limit, stop, nullptr);
}

Result<FetchedBody> fetchBodyOverSocket(const std::string& socketPath, const std::string& url,
                                        std::size_t limit, const TransferStop& stop) {
    return fetchFrom(url, limit, stop, &socketPath);
}

}  // namespace tamrel
