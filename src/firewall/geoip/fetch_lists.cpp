/*
 * Collects the networks for one GeoIP apply from country documents, bot range documents and inline
 * lists. Country documents pass through curl's write callback, which cuts lines out of the
 * arriving bytes and files those of the wanted family in the caller's list, so no document is held
 * whole. Bot documents are fetched in one piece and parsed afterwards. The two paths treat failure
 * differently: a country fetch hands its error up, while a bot source just yields an empty list,
 * and a known bot then falls back to its fixed networks.
 */
#include "firewall/geoip/fetch_lists.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/download/curl_request.hpp"
#include "core/download/fetch_body.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/geoip/cidr_text.hpp"
#include "firewall/geoip/known_bots.hpp"
#include "firewall/geoip/source_addresses.hpp"

namespace tamrel::firewall {

namespace {

constexpr auto requestTimeout = std::chrono::seconds(20);
constexpr std::size_t maxRangeDocumentBytes = 8 * 1024 * 1024;

// The apply's stop, with the deadline brought forward to the request's own time-out.
TransferStop requestStop(const TransferStop& apply) {
    TransferStop stop = apply;
    const auto own = std::chrono::steady_clock::now() + requestTimeout;
    // With 5 s left of the apply the request gets 5 s; with 100 s left, or with no deadline at
    // all, it gets its own 20 s.
    stop.deadline = apply.deadline ? std::min(*apply.deadline, own) : own;
    return stop;
}

// One country document streamed line by line into the list of its family.
struct CountryDocument {
    CURL* handle = nullptr;
    bool ipv4 = true;
    std::vector<std::string>* into = nullptr;
    std::string pending;  // the start of a line whose end has not arrived yet
    long status = 0;      // set once the first piece of the body arrives
    bool lineTooLong = false;

    void takeLine(std::string_view line) {
        line = text::trimSpace(line);
        // The slash is asked for separately, so a bare address is dropped even where isIPOrCIDR
        // accepts it.
        if (line.empty() || line.starts_with('#') || line.find('/') == std::string_view::npos ||
            !net::isIPOrCIDR(line) || isIPv4Entry(line) != ipv4) {
            return;
        }
        into->emplace_back(line);
    }
};

// Curl aborts the transfer when its write callback returns anything but size * count, so 0 means
// stop. A line may be split across pieces, hence the buffer: with 15 bytes pending and a line feed
// at index 10, the first 10 bytes go to takeLine, 11 are erased and 4 wait for the next piece.
size_t takeCountryPiece(char* data, size_t size, size_t count, void* user) {
    auto* doc = static_cast<CountryDocument*>(user);
    if (doc->status == 0) curl_easy_getinfo(doc->handle, CURLINFO_RESPONSE_CODE, &doc->status);
    if (doc->status != 200) return 0;  // the body of a refusal is not wanted
    doc->pending.append(data, size * count);
    std::string_view rest = doc->pending;
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        if (end > maxListLineBytes) break;
        doc->takeLine(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // A line feed still in `rest` means the loop broke off at an overlong line; without one, an
    // unfinished line has outgrown the limit. Stopping here also bounds `pending` when no line
    // feed ever arrives.
    if (rest.find('\n') != std::string_view::npos || rest.size() > maxListLineBytes) {
        doc->lineTooLong = true;
        return 0;
    }
    doc->pending.erase(0, doc->pending.size() - rest.size());
    return size * count;
}

// Weighs the status before the transfer result, because the callback's refusal of a non-200 body
// makes perform fail as well: a 404 with a body would otherwise count as a transport failure.
Result<void> fetchCountryDocument(const std::string& url, bool ipv4, std::vector<std::string>& into,
                                  const TransferStop& apply) {
    auto request = CurlRequest::make(url, requestStop(apply));
    if (!request) return std::unexpected(request.error());
    CountryDocument doc{.handle = request->handle(), .ipv4 = ipv4, .into = &into};
    curl_easy_setopt(request->handle(), CURLOPT_WRITEFUNCTION, takeCountryPiece);
    curl_easy_setopt(request->handle(), CURLOPT_WRITEDATA, &doc);
    auto performed = request->perform();
    if (doc.lineTooLong) return failf("{}: a line is longer than {} bytes", url, maxListLineBytes);
    if (!performed && doc.status == 0) {
        logWarn("geoip: fetch failed", {{"url", url}, {"error", performed.error()}});
        return wrapf(performed.error(), "fetch {}: {}", url);
    }
    // Still 0 after a successful transfer: the body was empty and the callback never ran.
    if (doc.status == 0) curl_easy_getinfo(request->handle(), CURLINFO_RESPONSE_CODE, &doc.status);
    if (doc.status == 404) return {};
    if (doc.status != 200) return failf("{}: HTTP {}", url, doc.status);
    // A 200 that broke off midway; `into` may hold part of the lines, which the caller discards
    // together with the error.
    if (!performed) {
        logWarn("geoip: fetch failed", {{"url", url}, {"error", performed.error()}});
        return wrapf(performed.error(), "fetch {}: {}", url);
    }
    // The last line may end without a line feed, so it is still waiting in `pending`.
    doc.takeLine(doc.pending);
    return {};
}

}  // namespace

Result<CidrLists> fetchCountryCIDRs(std::string_view country, const TransferStop& apply) {
    CidrLists lists;
    const std::string v4 =
        fmt::format("{}/ipblocks/data/aggregated/{}-aggregated.zone", countryListBase, country);
    if (auto got = fetchCountryDocument(v4, true, lists.v4, apply); !got) {
        return std::unexpected(got.error());
    }
    const std::string v6 =
        fmt::format("{}/ipv6/ipaddresses/aggregated/{}-aggregated.zone", countryListBase, country);
    if (auto got = fetchCountryDocument(v6, false, lists.v6, apply); !got) {
        return std::unexpected(got.error());
    }
    return lists;
}

CidrLists fetchCIDRsFromURL(const std::string& url, const TransferStop& apply) {
    auto fetched = fetchBody(url, maxRangeDocumentBytes, requestStop(apply));
    if (!fetched) {
        if (fetched.error().code() != ErrorCode::invalidInput) {
            logWarn("geoip: bot source fetch failed", {{"url", url}, {"error", fetched.error()}});
        }
        return {};
    }
    if (fetched->status != 200) return {};
    return parseCIDRSource(fetched->body);
}

CidrLists fetchBotCIDRs(std::string_view key, const TransferStop& apply) {
    const botSource* bot = findKnownBot(key);
    if (bot == nullptr) return {};
    for (std::string_view url : bot->jsonURLs) {
        CidrLists lists = fetchCIDRsFromURL(std::string(url), apply);
        // One family is enough to settle on a document; the fixed networks are not mixed in to
        // fill the other.
        if (!lists.v4.empty() || !lists.v6.empty()) return lists;
    }
    CidrLists fixed;
    fixed.v4.assign(bot->staticV4.begin(), bot->staticV4.end());
    fixed.v6.assign(bot->staticV6.begin(), bot->staticV6.end());
    return fixed;
}

CidrLists fetchCustomBotCIDRs(std::string_view source, const TransferStop& apply) {
    source = text::trimSpace(source);
    if (source.starts_with("http://") || source.starts_with("https://")) {
        return fetchCIDRsFromURL(std::string(source), apply);
    }
    CidrLists lists;
    for (std::string_view field : text::splitFields(source, "\t\n\r ,")) {
        splitCIDRToken(text::trimSpace(field), lists);
    }
    return lists;
}

}  // namespace tamrel::firewall
