/*
 * Answers the HTTP requests that list template styles and make one of them the default. Both
 * handlers bind the JSON body, locate the site, call the database function and answer with its
 * result or its refusal.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/extensions/joomla_template_changes.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

namespace {

// The style is named by its id alone; activateJoomlaTemplate looks up the client it belongs to, so
// the request need not carry one.
struct JoomlaActivateTemplateRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    long long templateStyleId = 0;
    static constexpr auto fields() {
        using R = JoomlaActivateTemplateRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("template_style_id", &R::templateStyleId)};
    }
};

}  // namespace

void JoomlaHandler::ListTemplates(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto rows = listJoomlaTemplates(*site);
    if (!rows) return answerRefusal(ctx, rows.error());
    Json list = nullptr;  // no rows: null, as the panel knows it
    // The first push_back turns the null into an array, so one row answers a list of one. Starting
    // from an empty array would change the answer for no rows.
    for (const JoomlaTemplate& row : *rows) list.push_back(toJson(row));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void JoomlaHandler::ActivateTemplate(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaActivateTemplateRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    // An id without a row comes back as a refusal with status 400, so it needs no check here.
    if (auto activated = activateJoomlaTemplate(*site, req->templateStyleId); !activated) {
        return answerRefusal(ctx, activated.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Template aktiviert");
}

}  // namespace tamrel::joomla
