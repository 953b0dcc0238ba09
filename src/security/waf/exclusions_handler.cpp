// The per-site routes of WAFHandler: a site's exclusion file read and saved, and the advice
// learned from the site's audit events.
#include <tuple>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/routes/refusal.hpp"
#include "security/waf/audit_log.hpp"
#include "security/waf/exclusions_request.hpp"
#include "security/waf/exclusions_save.hpp"
#include "security/waf/learned_rules.hpp"
#include "security/waf/site_exclusions.hpp"
#include "security/waf/waf_handler.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::security::waf {

namespace {

// The newest audit events of a domain the advice is learned from.
constexpr size_t learnedEventLimit = 5000;

// The learned route's answer: the advice, an array even when empty.
struct LearnedAdvice {
    std::vector<LearnedRule> Learned;

    static constexpr auto fields() { return std::tuple{field("learned", &LearnedAdvice::Learned)}; }
};

}  // namespace

// Gate the three site routes pass before they touch a file. On a refusal the answer has already
// been written here, so a caller getting nullopt must return without answering again.
std::optional<std::string> WAFHandler::siteCustomer(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    // The pattern check comes first because the name goes on to the customer lookup and, in the
    // callers, into the exclusion file's path.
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

// Answers with the site's stored settings. The path is part of the answer even when no file exists
// yet.
void WAFHandler::GetExclusions(http::Context& ctx) const {
    auto user = siteCustomer(ctx);
    if (!user) return;
    const std::string path = sites::wafExclusionFilePath(*user);
    sites::WafExclusionRead read = sites::readExclusionFile(path);
    // A site that never saved exclusions has no file; that is a normal state, answered with 200
    // and default settings rather than as an error.
    if (read.error && errorIs(*read.error, ErrorCode::notFound)) {
        return ctx.envelope(200, toJson(SiteExclusions{.Path = path}), nullptr,
                            "Keine Ausnahmen konfiguriert");
    }
    // Any other read error ends the request, so partly read settings are not shown as if they were
    // the whole file.
    if (read.error) {
        logError("failed to read exclusion file", {{"path", path}, {"error", *read.error}});
        return ctx.envelope(500, nullptr, "read_error", "Ausnahmen konnten nicht gelesen werden");
    }
    ctx.envelope(200, toJson(siteExclusions(read.settings, path)), nullptr, "OK");
}

// The steps go from cheap to costly: customer, body, texts, and only then the save, which reloads
// the web server.
void WAFHandler::SaveExclusions(http::Context& ctx) const {
    auto user = siteCustomer(ctx);
    if (!user) return;
    auto req = ctx.bindJson<SaveExclusionsRequest>();
    if (!req) return ctx.envelope(400, nullptr, "invalid_body", "Ungültiger Payload");
    // The check's own text, naming the field, goes where the other refusals carry a fixed code.
    if (auto ok = checkExclusionTexts(*req); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Ungültiger Payload");
    }
    // The save logs its own failures, so only the refusal is passed on here.
    auto saved = saveExclusions(*cfg, *user, *req);
    if (!saved) return answerRefusal(ctx, saved.error());
    ctx.envelope(200, toJson(*saved), nullptr, "Ausnahmen gespeichert und Webserver neu geladen");
}

void WAFHandler::GetLearnedRules(http::Context& ctx) const {
    auto user = siteCustomer(ctx);
    if (!user) return;
    // With no sort key and no order the listing comes newest first, which the grouping relies on
    // to take message, time and matched data from the newest event.
    AuditLogQuery query{.domain = std::string(ctx.query("domain").value_or("")),
                        .limit = learnedEventLimit};
    auto events = parseModsecAuditLog(query);
    // A missing log means nothing was flagged yet: it passes this check, the grouping below is
    // skipped and the answer is an empty list.
    if (!events && !errorIs(events.error(), ErrorCode::notFound)) {
        logError("failed to parse modsec audit log for learned rules", {{"error", events.error()}});
        return ctx.envelope(500, nullptr, "parse_error", "Audit-Log konnte nicht gelesen werden");
    }

    const std::string path = sites::wafExclusionFilePath(*user);
    sites::WafExclusionRead read = sites::readExclusionFile(path);
    // Unlike in GetExclusions a read error does not end the request, since the file only decides
    // which groups are marked as already excepted.
    if (read.error && !errorIs(*read.error, ErrorCode::notFound)) {
        // What was read before the failure still marks groups as excepted.
        logWarn("failed to read exclusion file for learned rules",
                {{"path", path}, {"error", *read.error}});
    }
    LearnedAdvice advice;
    if (events) {
        advice.Learned =
            aggregateLearnedRules(events->entries, read.settings.ruleIDs, read.settings.exceptions);
    }
    ctx.envelope(200, toJson(advice), nullptr, "OK");
}

}  // namespace tamrel::security::waf
