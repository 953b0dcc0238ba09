/*
 * Carries the zone routes' calls to the PowerDNS HTTP API and turns failures into HTTP answers. A
 * call builds its URL and headers, gathers the answer in a sink through a curl callback, then
 * judges size, transfer, status and JSON in that order. Failures come back as Error values, which
 * the helpers at the end wrap as 502 refusals. The handler's address and key are only read during
 * a call.
 */
#include <chrono>

#include "certdns/dns/dns_handler.hpp"
#include "certdns/dns/zone_name.hpp"
#include "core/download/curl_request.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

using namespace std::chrono_literals;

// PowerDNS answers at once on the loopback; a call that has not ended by then never will, and the
// panel's request must not hang with it.
constexpr auto callDeadline = 120s;
// The largest answer read: the record sets of a very large zone stay well below it.
constexpr std::size_t answerLimit = std::size_t{64} << 20;

// The state of one transfer; tooLarge tells a stop made by collectAnswer from other transfer
// failures.
struct AnswerSink {
    std::string body;
    bool tooLarge = false;
};

// curl may call this many times for one answer, so chunks are appended. Returning fewer bytes than
// were handed over makes curl abort the transfer. The limit is 67108864 bytes: with 67108860 held,
// a chunk of 4 still fits, while one of 5 ends the call.
size_t collectAnswer(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<AnswerSink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > answerLimit) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

// The reason of a failure of CurlRequest, without the URL it puts in front of it.
const std::string& reasonOf(const Error& err) {
    return err.cause() != nullptr ? err.cause()->text() : err.text();
}

}  // namespace

// The API paths begin with "/", so a slash left at the end of the address would be doubled when
// pdnsRequest joins the two.
DNSHandler DNSHandler::make(std::string_view configuredURL, std::string key) {
    while (configuredURL.ends_with('/')) configuredURL.remove_suffix(1);
    return DNSHandler{std::string(configuredURL), std::move(key)};
}

Result<void> DNSHandler::pdnsRequest(std::string_view method, std::string_view path,
                                     const std::optional<Json>& body, Json* answer) const {
    std::string url = apiURL + std::string(path);
    // The deadline is a fixed point in time, counted from here, not a pause allowed between
    // chunks.
    auto request = CurlRequest::make(
        url, TransferStop{.deadline = std::chrono::steady_clock::now() + callDeadline});
    if (!request) return wrapf(request.error(), "build request: {}", reasonOf(request.error()));
    CURL* h = request->handle();

    struct curl_slist* headers = nullptr;
    std::string keyHeader = "X-API-Key: " + apiKey;
    headers = curl_slist_append(headers, keyHeader.c_str());
    std::string payload;
    if (body) {
        payload = dumpJson(*body);
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // curl keeps only the pointer to this data, so payload is declared outside the block and
        // must live until perform() returns.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    // curl would otherwise add "Expect: 100-continue" to large bodies and "Accept: */*".
    headers = curl_slist_append(headers, "Expect:");
    // curl does not copy the header list either; this owner keeps it through the transfer and
    // frees it on every return below.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                           curl_slist_free_all);
    // A string_view need not end in a NUL, which curl's string options require.
    // CURLOPT_CUSTOMREQUEST also replaces the POST that CURLOPT_POSTFIELDS would imply, so a PATCH
    // or PUT can carry a body.
    std::string verb(method);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    AnswerSink sink;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectAnswer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    auto performed = request->perform();
    // Tested before performed, since the callback's abort also makes the transfer fail and would
    // otherwise be reported as a plain write error.
    if (sink.tooLarge) return failf("execute request: answer larger than {} bytes", answerLimit);
    if (!performed) return wrap("execute request", performed.error());

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // answer is left untouched here; for pdnsDecoded it is still null, which decodeObject and
    // decodeList read as an empty record or list.
    if (status == 204) return {};
    if (status < 200 || status > 299) {
        return failf("HTTP {}: {}", status, text::trimSpace(sink.body));
    }
    if (answer == nullptr) return {};
    // The false turns parse exceptions off: text that is not JSON, an empty body included, comes
    // back as a discarded value.
    Json decoded = Json::parse(sink.body, nullptr, false);
    if (decoded.is_discarded()) {
        return fail(sink.body.empty() ? "decode response: empty answer"
                                      : "decode response: answer is not JSON");
    }
    *answer = std::move(decoded);
    return {};
}

// The name goes into the path unescaped, so it should have passed zoneNameAllowed, as
// zoneOfRequest sees to.
std::string zonePath(std::string_view canonicalZone) {
    return "/api/v1/servers/localhost/zones/" + std::string(canonicalZone);
}

std::optional<std::string> zoneOfRequest(http::Context& ctx) {
    std::string zone = canonicalZone(ctx.param("zone"));
    if (!zoneNameAllowed(zone)) {
        writeBadRequest(ctx, "invalid zone name");
        return std::nullopt;
    }
    return zone;
}

Refusal pdnsFailure(std::string_view context, const Error& err) {
    return {.status = 502,
            .error = fmt::format("{}: {}", context, err.text()),
            .message = "Bad Gateway"};
}

void writeRefusal(http::Context& ctx, const Refusal& refusal) {
    ctx.json(refusal.status, Json{{"error", refusal.error}, {"message", refusal.message}});
}

void writeAgentError(http::Context& ctx, std::string_view context, const Error& err) {
    writeRefusal(ctx, pdnsFailure(context, err));
}

void writeBadRequest(http::Context& ctx, std::string_view error) {
    ctx.json(400, Json{{"error", error}, {"message", "Bad Request"}});
}

}  // namespace tamrel::certdns
