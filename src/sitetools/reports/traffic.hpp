#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::sitetools {

// Bytes received and sent and the requests counted, summed over access logs.
struct TrafficTotals {
    std::int64_t inboundBytes = 0;   // request lengths
    std::int64_t outboundBytes = 0;  // body bytes sent
    std::int64_t requests = 0;

    // Adds `other`; a sum that does not fit stays at the largest value.
    void add(const TrafficTotals& other);

    static constexpr auto fields() {
        using R = TrafficTotals;
        return std::tuple{field("inbound_bytes", &R::inboundBytes),
                          field("outbound_bytes", &R::outboundBytes),
                          field("requests", &R::requests)};
    }
};

// What one access log line adds: the body bytes two words after the request's closing quote
// ("-" is 0) and the request length, the line's last word (0 when it is no number, as in the
// plain combined format). Body bytes of -1: the line does not count (no closing quote followed by
// a blank, no bytes word, or bytes that are no number or negative).
struct TrafficFields {
    std::int64_t bodyBytes = -1;
    std::int64_t requestLength = 0;
};
TrafficFields extractTrafficFields(std::string_view line);

// The totals of the access log open on `fd`, read to its end. A line over 1 MiB or a read error
// fails the whole file with "scan <path>: <cause>"; `path` names the file in that text.
Result<TrafficTotals> parseAccessLog(int fd, std::string_view path);

}  // namespace tamrel::sitetools
