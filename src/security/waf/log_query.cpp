/*
 * Translates the query parameters of a log request into an AuditLogQuery. Nothing is refused here:
 * texts pass through unchanged and unusable numbers give way to defaults.
 */
#include "security/waf/log_query.hpp"

#include <cstdint>
#include <limits>

#include "core/http/context.hpp"
#include "core/text/decimal.hpp"

namespace tamrel::security::waf {

namespace {

// A decimal query value within [low, high], else `fallback`.
size_t wafQueryNumber(const http::Context& ctx, std::string_view name, std::int64_t low,
                      std::int64_t high, size_t fallback) {
    std::int64_t n = 0;
    // Out of range means the fallback, not the nearest bound: a limit of 5000 becomes 50, not
    // 1000.
    if (!text::parseDecimal(ctx.query(name).value_or(""), n) || n < low || n > high) {
        return fallback;
    }
    // Both callers pass a lower bound of at least 0, so no negative number reaches this cast and
    // turns huge.
    return static_cast<size_t>(n);
}

std::string wafQueryText(const http::Context& ctx, std::string_view name) {
    return std::string(ctx.query(name).value_or(""));
}

}  // namespace

AuditLogQuery logQueryFromRequest(const http::Context& ctx) {
    return {
        .domain = wafQueryText(ctx, "domain"),
        .text = wafQueryText(ctx, "q"),
        .sortKey = wafQueryText(ctx, "sort"),
        .order = wafQueryText(ctx, "order"),
        .limit = wafQueryNumber(ctx, "limit", 1, 1000, 50),
        .offset = wafQueryNumber(ctx, "offset", 0, std::numeric_limits<std::int64_t>::max(), 0)};
}

}  // namespace tamrel::security::waf
