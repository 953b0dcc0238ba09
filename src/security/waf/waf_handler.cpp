#include "security/waf/waf_handler.hpp"

#include <cstdint>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/decimal.hpp"
#include "security/waf/audit_log.hpp"
#include "security/waf/modsecurity_install.hpp"

namespace tamrel::security::waf {

namespace {

// A decimal query value within [low, high], else `fallback`.
size_t wafQueryNumber(const http::Context& ctx, std::string_view name, std::int64_t low,
                      std::int64_t high, size_t fallback) {
    std::int64_t n = 0;
    if (!text::parseDecimal(ctx.query(name).value_or(""), n) || n < low || n > high) {
        return fallback;
    }
    return static_cast<size_t>(n);
}

std::string wafQueryText(const http::Context& ctx, std::string_view name) {
    return std::string(ctx.query(name).value_or(""));
}

Json logEntriesJson(const std::vector<WAFLogEntry>& entries) {
    Json list = Json::array();
    for (const WAFLogEntry& e : entries) list.push_back(toJson(e));
    return list;
}

}  // namespace

void WAFHandler::EnsureModSecurity(http::Context& ctx) const {
    if (auto ok = ensureModSecurity(ctx.stopToken()); !ok) {
        logError("waf: ensure-modsecurity failed", {{"error", ok.error()}});
        return ctx.envelope(500, nullptr, ok.error().text(),
                            "ModSecurity-Installation fehlgeschlagen");
    }
    ctx.envelope(200, Json{{"modsecurity", "installed"}}, nullptr, "OK");
}

void WAFHandler::GetLogs(http::Context& ctx) const {
    AuditLogQuery query{.domain = wafQueryText(ctx, "domain"),
                        .text = wafQueryText(ctx, "q"),
                        .sortKey = wafQueryText(ctx, "sort"),
                        .order = wafQueryText(ctx, "order"),
                        .limit = wafQueryNumber(ctx, "limit", 1, 1000, 50),
                        .offset = wafQueryNumber(ctx, "offset", 0, INT64_MAX, 0)};
    auto page = parseModsecAuditLog(query);
    if (!page) {
        if (errorIs(page.error(), ErrorCode::notFound)) {
            return ctx.envelope(200, Json{{"entries", Json::array()}, {"total", 0}}, nullptr,
                                "Audit-Log nicht vorhanden");
        }
        logError("failed to parse modsec audit log", {{"error", page.error()}});
        return ctx.envelope(500, nullptr, "parse_error", "Audit-Log konnte nicht gelesen werden");
    }
    ctx.envelope(200, Json{{"entries", logEntriesJson(page->entries)}, {"total", page->total}},
                 nullptr, "OK");
}

}  // namespace tamrel::security::waf
