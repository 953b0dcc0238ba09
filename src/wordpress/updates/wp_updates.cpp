/*
 * Answers the panel's requests to update WordPress core, plugins or themes and to roll core back
 * to a given version. A handler binds the JSON body, has locate turn the three place fields into a
 * site, runs the change on that site and writes the result as an envelope. A failed binding or
 * locate ends the handler at once, because the answer is already written by then. Plugins and
 * themes share one path that differs in a single word.
 */
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "wordpress/updates/wp_core_update.hpp"
#include "wordpress/updates/wp_extension_update.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// Body of the plugin and theme updates; slugs is the one optional field, so it may reach
// updateWPExtensions empty.
struct WPUpdateRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::vector<std::string> slugs;
    static constexpr auto fields() {
        using R = WPUpdateRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(), field("slugs", &R::slugs)};
    }
};

struct WPRollbackRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string version;
    static constexpr auto fields() {
        using R = WPRollbackRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("version", &R::version)};
    }
};

}  // namespace

void WordPressHandler::UpdateCore(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    // Any failure here becomes a 500 with this handler's own message, unlike the other changes,
    // whose errors choose their status through answerRefusal.
    auto updated = updateWPCore(*site, config().webRoot);
    if (!updated) {
        return ctx.envelope(500, nullptr, updated.error().text(), "Core-Update fehlgeschlagen");
    }
    // An installation that had nothing to update is still a 200; alreadyCurrent changes just the
    // message.
    ctx.envelope(200, tamrel::toJson(*updated), nullptr,
                 updated->alreadyCurrent ? "Bereits aktuell" : "Core aktualisiert");
}

// The kind does two jobs: it tells updateWPExtensions what to update and it starts the message, so
// "plugin" yields "plugin(s) aktualisiert". A new kind must suit both.
void WordPressHandler::updateExtension(http::Context& ctx, const std::string& kind) const {
    auto req = ctx.bindJsonOr400<WPUpdateRequest>();
    if (!req) return;
    // The request is narrowed to the fields locate needs, so the slugs play no part in finding the
    // site.
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    auto updated = updateWPExtensions(*site, kind, req->slugs);
    if (!updated) return answerRefusal(ctx, updated.error());
    ctx.envelope(200, tamrel::toJson(*updated), nullptr, fmt::format("{}(s) aktualisiert", kind));
}

void WordPressHandler::UpdatePlugins(http::Context& ctx) const {
    updateExtension(ctx, "plugin");
}

void WordPressHandler::UpdateThemes(http::Context& ctx) const {
    updateExtension(ctx, "theme");
}

void WordPressHandler::RollbackCore(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPRollbackRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    auto rolledBack = rollbackWPCore(*site, req->version);
    // The error brings its own status and message, so nothing is chosen here.
    if (!rolledBack) return answerRefusal(ctx, rolledBack.error());
    ctx.envelope(200, tamrel::toJson(*rolledBack), nullptr,
                 fmt::format("WordPress auf Version {} zurückgesetzt", req->version));
}

}  // namespace tamrel::wordpress
