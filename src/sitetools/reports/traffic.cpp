/*
 * Sums requests and bytes from access logs. extractTrafficFields picks the two numbers out of a
 * line by position, without parsing the rest; parseAccessLog sums them over one file, and
 * TrafficTotals::add joins the files. Sums saturate instead of overflowing.
 */
#include "sitetools/reports/traffic.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "core/host/line_reader.hpp"
#include "sitetools/reports/saturating_sum.hpp"

namespace tamrel::sitetools {

namespace {

constexpr size_t maxTrafficLineLength = size_t{1} << 20;

// A whole text as a decimal 64-bit number (a leading "-" allowed), else nothing.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12ab" yields 12 with text
    // left over and is refused here. Empty text and numbers beyond 64 bits set ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void TrafficTotals::add(const TrafficTotals& other) {
    addSaturating(inboundBytes, other.inboundBytes);
    addSaturating(outboundBytes, other.outboundBytes);
    addSaturating(requests, other.requests);
}

TrafficFields extractTrafficFields(std::string_view line) {
    TrafficFields fields;
    // In the line ... "GET / HTTP/1.1" 200 512 "-" "curl/8" 734 the text after the request starts
    // at 200, so the body bytes are 512 and the request length is 734.
    size_t requestEnd = line.find("\" ");
    if (requestEnd == std::string_view::npos) return fields;
    std::string_view rest = line.substr(requestEnd + 2);
    size_t statusEnd = rest.find(' ');
    if (statusEnd == std::string_view::npos) return fields;
    std::string_view bytes = rest.substr(statusEnd + 1);
    bytes = bytes.substr(0, bytes.find(' '));
    if (bytes == "-") {
        fields.bodyBytes = 0;
    } else if (auto n = decimal(bytes); n && *n >= 0) {
        fields.bodyBytes = *n;
    } else {
        return fields;
    }
    std::string_view last = line.substr(line.rfind(' ') + 1);
    fields.requestLength = std::max<std::int64_t>(0, decimal(last).value_or(0));
    return fields;
}

Result<TrafficTotals> parseAccessLog(int fd, std::string_view path) {
    TrafficTotals totals;
    host::LineReader reader(fd, maxTrafficLineLength);
    while (auto line = reader.next()) {
        TrafficFields fields = extractTrafficFields(*line);
        if (fields.bodyBytes < 0) continue;
        ++totals.requests;
        addSaturating(totals.outboundBytes, fields.bodyBytes);
        addSaturating(totals.inboundBytes, fields.requestLength);
    }
    // The loop ends the same way at the end of the file and on an error; only this check tells
    // them apart and keeps partial totals from being returned.
    if (auto failed = reader.failure(path)) return std::unexpected(std::move(*failed));
    return totals;
}

}  // namespace tamrel::sitetools
