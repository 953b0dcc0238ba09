/*
 * Answers two firewall routes, one that has the module installed and one that lists audit-log
 * entries. Both put their result into the context's envelope; a failure is logged and answered
 * with status 500.
 */
#include "security/waf/waf_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "security/waf/audit_log.hpp"
#include "security/waf/log_query.hpp"
#include "security/waf/modsecurity_install.hpp"

namespace tamrel::security::waf {

namespace {

Json logEntriesJson(const std::vector<WAFLogEntry>& entries) {
    Json list = Json::array();
    for (const WAFLogEntry& e : entries) list.push_back(toJson(e));
    return list;
}

}  // namespace

void WAFHandler::EnsureModSecurity(http::Context& ctx) const {
    if (auto ok = ensureModSecurity(ctx.stopToken()); !ok) {
        logError("waf: ensure-modsecurity failed", {{"error", ok.error()}});
        // The client gets the install error's own text here, while GetLogs answers only the code
        // parse_error and leaves the detail to the log.
        return ctx.envelope(500, nullptr, ok.error().text(),
                            "ModSecurity-Installation fehlgeschlagen");
    }
    ctx.envelope(200, Json{{"modsecurity", "installed"}}, nullptr, "OK");
}

void WAFHandler::GetLogs(http::Context& ctx) const {
    auto page = parseModsecAuditLog(logQueryFromRequest(ctx));
    if (!page) {
        // A host without an audit log gets 200 with no entries and a total of 0, not an error.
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
