/*
 * Answers the HTTP requests that update the Joomla core and its extensions. The core update is
 * delegated to updateJoomlaCore, which decides whether anything has to run, while the extension
 * update calls the Joomla command line directly and shapes its own error answer.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/installation/joomla_core_updater.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/site/joomla_cli.hpp"

namespace tamrel::joomla {

namespace {

struct JoomlaUpdateRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::vector<long long> extensionIds;  // accepted, has no effect
    static constexpr auto fields() {
        using R = JoomlaUpdateRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          field("extension_ids", &R::extensionIds)};
    }
};

}  // namespace

void JoomlaHandler::UpdateCore(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto updated = updateJoomlaCore(*site);
    if (!updated) return answerRefusal(ctx, updated.error());
    // Both outcomes answer 200. The alreadyCurrent flag is not among the fields written to JSON,
    // so a client can tell them apart only by the message and the output text.
    ctx.envelope(200, toJson(*updated), nullptr,
                 updated->alreadyCurrent ? "Bereits aktuell" : "Core aktualisiert");
}

void JoomlaHandler::UpdateExtensions(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaUpdateRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    // The command is given no ids, so the request cannot narrow it to single extensions. It runs
    // in the request itself, and its output is known before the answer is written.
    auto ran = joomlaCLI(*site, {"extension:discover:install"});
    if (!ran) {
        return ctx.envelope(500, nullptr, ran.error().text(), "Extension-Update fehlgeschlagen");
    }
    logInfo("joomla extensions updated", {{"path", site->dir}});
    ctx.envelope(200, toJson(JoomlaCommandOutput{std::move(*ran)}), nullptr,
                 "Extensions aktualisiert");
}

}  // namespace tamrel::joomla
