/*
 * Answers the HTTP requests that list, install, remove and toggle extensions of a Joomla
 * installation. Each handler binds the JSON body, locates the site from the user, document root
 * and path in it, calls the matching function, and wraps the result in an envelope or passes its
 * refusal on. When binding or locating yields nothing, the handler returns without writing an
 * answer of its own, as both steps were given the context. No state is kept between requests.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/extensions/joomla_extension_changes.hpp"
#include "joomla/extensions/joomla_extension_install.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/site/joomla_cli.hpp"

namespace tamrel::joomla {

namespace {

// Both url and path are optional here; installJoomlaExtension refuses a request where both are
// empty, and takes the url when both are given.
struct JoomlaInstallExtensionRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string url;
    std::string path;
    static constexpr auto fields() {
        using R = JoomlaInstallExtensionRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          field("url", &R::url), field("path", &R::path).path()};
    }
};

// Shared by removal and toggling. The action is optional because removal does not read it; when it
// is left out of a toggle request it stays empty and is answered with 400 there.
struct JoomlaExtensionIdRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    long long extensionId = 0;
    std::string action;
    static constexpr auto fields() {
        using R = JoomlaExtensionIdRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("extension_id", &R::extensionId),
                          field("action", &R::action)};
    }
};

// Copies the three members that say where the installation lies into the type locate takes. It
// accepts any request type that has members of these names.
JoomlaDetailsRequest whereOf(const auto& req) {
    return {.linuxUsername = req.linuxUsername,
            .documentRoot = req.documentRoot,
            .joomlaPath = req.joomlaPath};
}

}  // namespace

void JoomlaHandler::ListExtensions(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto rows = listJoomlaExtensions(*site);
    if (!rows) return answerRefusal(ctx, rows.error());
    // Starts as an array, so an installation without rows answers an empty list and not null.
    Json list = Json::array();
    for (const JoomlaExt& row : *rows) list.push_back(toJson(row));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void JoomlaHandler::InstallExtension(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaInstallExtensionRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // The resolver and download directory keep their defaults. The stop token only reaches the
    // download of a URL; the customer's copy and the command line install are not given it.
    auto output =
        installJoomlaExtension(*site, {.url = req->url, .path = req->path}, ctx.stopToken());
    if (!output) return answerRefusal(ctx, output.error());
    ctx.envelope(200, toJson(JoomlaCommandOutput{std::move(*output)}), nullptr,
                 "Extension installiert");
}

void JoomlaHandler::RemoveExtension(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaExtensionIdRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    auto output = removeJoomlaExtension(*site, req->extensionId);
    if (!output) return answerRefusal(ctx, output.error());
    ctx.envelope(200, toJson(JoomlaCommandOutput{std::move(*output)}), nullptr,
                 "Extension entfernt");
}

void JoomlaHandler::ToggleExtension(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaExtensionIdRequest>();
    if (!req) return;
    // Checked before the site is located, and needed because toggleJoomlaExtension takes every
    // word but "enable" as a disable.
    if (req->action != "enable" && req->action != "disable") {
        return ctx.envelope(400, nullptr, "invalid action",
                            "Aktion muss 'enable' oder 'disable' sein");
    }
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    if (auto toggled = toggleJoomlaExtension(*site, req->extensionId, req->action); !toggled) {
        return answerRefusal(ctx, toggled.error());
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::joomla
