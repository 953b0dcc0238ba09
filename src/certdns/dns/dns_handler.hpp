#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/http/context.hpp"
#include "core/json/json.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// The zone routes: a thin translation of each panel call into calls of the local PowerDNS HTTP
// API. PowerDNS holds every zone; the agent keeps no copy and no state between requests.
struct DNSHandler {
    std::string apiURL;  // PDNS_API_URL without its trailing "/"s
    std::string apiKey;  // PDNS_API_KEY, possibly empty

    // Made from the configured address and key.
    static DNSHandler make(std::string_view configuredURL, std::string key);

    // One call of the API: `method` to apiURL + `path` (a path under
    // "/api/v1/servers/localhost/"), the key in "X-API-Key" and `body`, when given, as JSON.
    // A 2xx answer other than 204 is decoded into `answer` when one is given. Failures: "build
    // request: …", "execute request: …" (no answer, or no answer in time), "HTTP <status>:
    // <PowerDNS's trimmed answer text>", "decode response: …".
    Result<void> pdnsRequest(std::string_view method, std::string_view path,
                             const std::optional<Json>& body = std::nullopt,
                             Json* answer = nullptr) const;

    // pdnsRequest with its answer read by `decode` (decodeObject or decodeList).
    template <class T>
    Result<T> pdnsDecoded(std::string_view method, std::string_view path,
                          const std::optional<Json>& body, Result<T> (*decode)(const Json&)) const {
        Json answer;
        if (auto called = pdnsRequest(method, path, body, &answer); !called) {
            return std::unexpected(called.error());
        }
        return decode(answer);
    }

    // The values of one metadata kind of the zone; empty when PowerDNS has none or the read fails.
    std::vector<std::string> readMeta(std::string_view zone, std::string_view kind) const;
    // Stores the values of one metadata kind, or deletes the kind when `values` is empty (a kind
    // that was not there counts as deleted).
    Result<void> writeMeta(std::string_view zone, std::string_view kind,
                           const std::vector<std::string>& values) const;

    void ListZones(http::Context& ctx) const;
    void CreateZone(http::Context& ctx) const;
    void GetZone(http::Context& ctx) const;
    void DeleteZone(http::Context& ctx) const;
    void PatchRecords(http::Context& ctx) const;
    void NotifyZone(http::Context& ctx) const;
    void GetZoneTransfer(http::Context& ctx) const;
    void SetZoneTransfer(http::Context& ctx) const;
    void GetDNSSEC(http::Context& ctx) const;
    void SetDNSSEC(http::Context& ctx) const;
};

// The path of a zone in the API, from its canonical name.
std::string zonePath(std::string_view canonicalZone);

// The canonical zone of the request's "zone" parameter, or, when that name is not one a zone may
// have, nothing after answering 400.
std::optional<std::string> zoneOfRequest(http::Context& ctx);

// The refusal of a failed PowerDNS call: 502, "<context>: <error>", "Bad Gateway".
Refusal pdnsFailure(std::string_view context, const Error& err);

// The zone routes' answer of a refusal: {"error": …, "message": …}, without a "data" key.
void writeRefusal(http::Context& ctx, const Refusal& refusal);

// The answer of a failed PowerDNS call: writeRefusal of pdnsFailure.
void writeAgentError(http::Context& ctx, std::string_view context, const Error& err);

// The 400 answer of the zone routes: {"error": <text>, "message": "Bad Request"}, without "data".
void writeBadRequest(http::Context& ctx, std::string_view error);

}  // namespace tamrel::certdns
