// The per-site routes of WAFHandler: a site's exclusion file read and saved, and the advice
// learned from the site's audit events.
#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/txn/config_transaction.hpp"
#include "security/waf/audit_log.hpp"
#include "security/waf/exclusions_request.hpp"
#include "security/waf/learned_rules.hpp"
#include "security/waf/modsecurity_setup.hpp"
#include "security/waf/waf_handler.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::security::waf {

namespace {

// The newest audit events of a domain the advice is learned from.
constexpr size_t learnedEventLimit = 5000;

template <class T>
Json listJson(const std::vector<T>& items) {
    Json list = Json::array();
    for (const T& item : items) {
        if constexpr (DescribedRecord<T>) {
            list.push_back(toJson(item));
        } else {
            list.push_back(item);
        }
    }
    return list;
}

template <class T>
Json echoedList(const std::optional<std::vector<T>>& items) {
    return items ? listJson(*items) : Json(nullptr);
}

}  // namespace

std::optional<std::string> WAFHandler::siteCustomer(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
        return std::nullopt;
    }
    if (auto managed = customer::requireManagedCustomer(user, cfg->webRoot); !managed) {
        customer::answerCustomerRefusal(ctx, managed.error());
        return std::nullopt;
    }
    return user;
}

void WAFHandler::GetExclusions(http::Context& ctx) const {
    auto user = siteCustomer(ctx);
    if (!user) return;
    const std::string path = sites::wafExclusionFilePath(*user);
    sites::WafExclusionRead read = sites::readExclusionFile(path);
    if (read.error && errorIs(*read.error, ErrorCode::notFound)) {
        return ctx.envelope(200,
                            Json{{"rule_ids", Json::array()},
                                 {"paranoia_level", 1},
                                 {"detection_only", false},
                                 {"scoped_exceptions", Json::array()},
                                 {"app_presets", Json::array()},
                                 {"path", path}},
                            nullptr, "Keine Ausnahmen konfiguriert");
    }
    if (read.error) {
        logError("failed to read exclusion file", {{"path", path}, {"error", *read.error}});
        return ctx.envelope(500, nullptr, "read_error", "Ausnahmen konnten nicht gelesen werden");
    }
    const sites::WafExclusionSettings& s = read.settings;
    ctx.envelope(200,
                 Json{{"rule_ids", listJson(s.ruleIDs)},
                      {"paranoia_level", s.paranoiaLevel},
                      {"detection_only", s.detectionOnly},
                      {"scoped_exceptions", listJson(s.exceptions)},
                      {"app_presets", listJson(s.presets)},
                      {"path", path}},
                 nullptr, "OK");
}

void WAFHandler::SaveExclusions(http::Context& ctx) const {
    auto user = siteCustomer(ctx);
    if (!user) return;
    auto req = ctx.bindJson<SaveExclusionsRequest>();
    if (!req) return ctx.envelope(400, nullptr, "invalid_body", "Ungültiger Payload");
    if (auto ok = checkExclusionTexts(*req); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Ungültiger Payload");
    }
    if (auto ok = ensureModsecExclusionDir(); !ok) {
        logError("failed to create modsec exclusion dir", {{"error", ok.error()}});
        return ctx.envelope(500, nullptr, "mkdir_error",
                            "Verzeichnis konnte nicht erstellt werden");
    }

    const std::string path = sites::wafExclusionFilePath(*user);
    const sites::WafExclusionSettings settings = exclusionSettings(*req);
    auto saved = applyNginxChange(*cfg, "waf exclusions " + *user,
                                  [&] { return sites::writeExclusionFile(path, settings); });
    if (!saved) {
        logError("failed to save WAF exclusions", {{"path", path}, {"error", saved.error()}});
        return ctx.envelope(500, nullptr, "write_error", saved.error().text());
    }
    ctx.envelope(200,
                 Json{{"rule_ids", echoedList(req->RuleIDs)},
                      {"scoped_exceptions", echoedList(req->ScopedExceptions)},
                      {"app_presets", echoedList(req->AppPresets)},
                      {"path", path}},
                 nullptr, "Ausnahmen gespeichert und Webserver neu geladen");
}

void WAFHandler::GetLearnedRules(http::Context& ctx) const {
    auto user = siteCustomer(ctx);
    if (!user) return;
    AuditLogQuery query{.domain = std::string(ctx.query("domain").value_or("")),
                        .limit = learnedEventLimit};
    auto events = parseModsecAuditLog(query);
    if (!events && !errorIs(events.error(), ErrorCode::notFound)) {
        logError("failed to parse modsec audit log for learned rules", {{"error", events.error()}});
        return ctx.envelope(500, nullptr, "parse_error", "Audit-Log konnte nicht gelesen werden");
    }

    const std::string path = sites::wafExclusionFilePath(*user);
    sites::WafExclusionRead read = sites::readExclusionFile(path);
    if (read.error && !errorIs(*read.error, ErrorCode::notFound)) {
        // What was read before the failure still marks groups as excepted.
        logWarn("failed to read exclusion file for learned rules",
                {{"path", path}, {"error", *read.error}});
    }
    std::vector<LearnedRule> learned =
        events ? aggregateLearnedRules(events->entries, read.settings.ruleIDs,
                                       read.settings.exceptions)
               : std::vector<LearnedRule>{};
    ctx.envelope(200, Json{{"learned", listJson(learned)}}, nullptr, "OK");
}

}  // namespace tamrel::security::waf
