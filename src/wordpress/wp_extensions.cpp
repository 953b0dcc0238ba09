/*
 * Switches, installs, deletes and uploads the plugins and themes of a WordPress site through
 * wp-cli. The handlers that take a slug begin with `bindExtension`, which checks the request and
 * yields it together with its site, or answers the failure itself. The two upload handlers pass
 * their kind to `uploadExtension`, which installs from a ZIP file on the server instead. In both
 * paths a failed main command is answered with 500 and the error text of wp-cli's run.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// One shape for the slug handlers. `action` and `activate` are optional here because only some of
// them read these fields: the toggle needs `action`, the installs look at `activate`. A missing
// `activate` leaves the extension inactive.
struct WPExtensionActionRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string slug;
    std::string action;
    bool activate = false;
    static constexpr auto fields() {
        using R = WPExtensionActionRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          field("wp_path", &R::wpPath),
                          requiredField("slug", &R::slug),
                          field("action", &R::action),
                          field("activate", &R::activate)};
    }
};

// Unlike the slug request, this one requires wp_path. `zipPath` is a path on the server, not the
// package itself.
struct WPExtensionUploadRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string zipPath;
    bool activate = false;
    static constexpr auto fields() {
        using R = WPExtensionUploadRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("zip_path", &R::zipPath), field("activate", &R::activate)};
    }
};

// Owns both parts. The handlers bind references into it, so their `bound` variable must live as
// long as `req` and `site` are used.
struct BoundExtension {
    WPExtensionActionRequest req;
    WPSite site;
};

// Binding, the slug (and for the toggle the action), then the installation; nothing once a
// failure is answered. The checks run in this order and nothing runs before all have passed.
std::optional<BoundExtension> bindExtension(const WordPressHandler& handler, http::Context& ctx,
                                            const char* badSlugMessage, bool withAction = false) {
    auto req = ctx.bindJson<WPExtensionActionRequest>();
    if (!req) {
        ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
        return std::nullopt;
    }
    // The slug later stands as a bare wp-cli argument, so nothing outside the pattern may get past
    // this point.
    if (!patterns::matches(patterns::wpSlugPattern(), req->slug)) {
        ctx.envelope(400, nullptr, "invalid slug", badSlugMessage);
        return std::nullopt;
    }
    // The accepted word is used unchanged as the wp-cli subcommand, so this list decides which
    // subcommands a toggle can reach. Other handlers leave `withAction` false and ignore the
    // field.
    if (withAction && req->action != "activate" && req->action != "deactivate") {
        ctx.envelope(400, nullptr, "invalid action",
                     "Aktion muss 'activate' oder 'deactivate' sein");
        return std::nullopt;
    }
    // `locate` answers its own failures, so no envelope is sent below; a second one would answer
    // the same request twice.
    auto site = handler.locate(ctx, {.linuxUsername = req->linuxUsername,
                                     .documentRoot = req->documentRoot,
                                     .wpPath = req->wpPath});
    if (!site) return std::nullopt;
    // The request is moved only here, after `locate` has read its path fields.
    return BoundExtension{.req = std::move(*req), .site = std::move(*site)};
}

// `what` is a slug or the path of a ZIP file, as wp-cli's install takes either. For a theme
// package at /tmp/x.zip with both flags set the result is theme, install, /tmp/x.zip, --force,
// --activate.
std::vector<std::string> installArgs(const char* kind, const std::string& what, bool activate,
                                     bool force = false) {
    std::vector<std::string> args{kind, "install", what};
    if (force) args.emplace_back("--force");
    if (activate) args.emplace_back("--activate");
    return args;
}

// The German texts a caller sees for a rejected slug; the handler picks one because
// `bindExtension` does not know the kind.
constexpr const char* badPluginName = "Ungültiger Plugin-Name";
constexpr const char* badThemeName = "Ungültiger Theme-Name";

}  // namespace

void WordPressHandler::TogglePlugin(http::Context& ctx) const {
    // The final `true` turns on the check of `action`; without it any word from the request would
    // reach wp-cli as a subcommand.
    auto bound = bindExtension(*this, ctx, badPluginName, true);
    if (!bound) return;
    const auto& [req, site] = *bound;
    if (auto ran = wpCLI(site, {"plugin", req.action, req.slug}); !ran) {
        return ctx.envelope(500, nullptr, ran.error().text(), "Plugin-Aktion fehlgeschlagen");
    }
    logInfo("wordpress plugin toggled",
            {{"path", site.dir}, {"slug", req.slug}, {"action", req.action}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void WordPressHandler::InstallPlugin(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badPluginName);
    if (!bound) return;
    const auto& [req, site] = *bound;
    // No --force here, unlike the upload: the call does not ask wp-cli to overwrite a plugin that
    // is already there.
    if (auto ran = wpCLI(site, installArgs("plugin", req.slug, req.activate)); !ran) {
        return ctx.envelope(500, nullptr, ran.error().text(), "Plugin-Installation fehlgeschlagen");
    }
    logInfo("wordpress plugin installed",
            {{"path", site.dir}, {"slug", req.slug}, {"activate", req.activate}});
    ctx.envelope(200, nullptr, nullptr, "Plugin installiert");
}

void WordPressHandler::DeletePlugin(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badPluginName);
    if (!bound) return;
    const auto& [req, site] = *bound;
    // An inactive plugin fails the deactivation; the deletion alone decides the answer.
    (void)wpCLI(site, {"plugin", "deactivate", req.slug});
    if (auto ran = wpCLI(site, {"plugin", "delete", req.slug}); !ran) {
        return ctx.envelope(500, nullptr, ran.error().text(),
                            "Plugin konnte nicht gelöscht werden");
    }
    logInfo("wordpress plugin deleted", {{"path", site.dir}, {"slug", req.slug}});
    ctx.envelope(200, nullptr, nullptr, "Plugin gelöscht");
}

// No counterpart to the plugin toggle's "deactivate" exists here: WordPress always runs one theme,
// so a theme is left by activating another.
void WordPressHandler::ActivateTheme(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badThemeName);
    if (!bound) return;
    const auto& [req, site] = *bound;
    if (auto ran = wpCLI(site, {"theme", "activate", req.slug}); !ran) {
        return ctx.envelope(500, nullptr, ran.error().text(),
                            "Theme konnte nicht aktiviert werden");
    }
    logInfo("wordpress theme activated", {{"path", site.dir}, {"slug", req.slug}});
    ctx.envelope(200, nullptr, nullptr, "Theme aktiviert");
}

void WordPressHandler::InstallTheme(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badThemeName);
    if (!bound) return;
    const auto& [req, site] = *bound;
    if (auto ran = wpCLI(site, installArgs("theme", req.slug, req.activate)); !ran) {
        return ctx.envelope(500, nullptr, ran.error().text(), "Theme-Installation fehlgeschlagen");
    }
    logInfo("wordpress theme installed",
            {{"path", site.dir}, {"slug", req.slug}, {"activate", req.activate}});
    ctx.envelope(200, nullptr, nullptr, "Theme installiert");
}

void WordPressHandler::DeleteTheme(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badThemeName);
    if (!bound) return;
    const auto& [req, site] = *bound;
    // There is no deactivation first, as there is for plugins. wp-cli refuses to delete the active
    // theme, which is the case the error text points to.
    if (auto ran = wpCLI(site, {"theme", "delete", req.slug}); !ran) {
        return ctx.envelope(
            500, nullptr, ran.error().text(),
            "Theme konnte nicht gelöscht werden (aktives Theme kann nicht gelöscht werden)");
    }
    logInfo("wordpress theme deleted", {{"path", site.dir}, {"slug", req.slug}});
    ctx.envelope(200, nullptr, nullptr, "Theme gelöscht");
}

void WordPressHandler::UploadPlugin(http::Context& ctx) const {
    uploadExtension(ctx, "plugin");
}

void WordPressHandler::UploadTheme(http::Context& ctx) const {
    uploadExtension(ctx, "theme");
}

// `kind` must be a lower-case wp-cli command word, "plugin" or "theme": it is the command itself,
// the start of the error message and, capitalized, the start of the success message.
void WordPressHandler::uploadExtension(http::Context& ctx, const std::string& kind) const {
    auto req = ctx.bindJson<WPExtensionUploadRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // Looked at and removed with the customer's rights, as wp-cli reads it: a package of someone
    // else's that the customer cannot remove stays.
    if (!req->zipPath.starts_with('/') ||
        !customerFileToolSucceeds(*site, {"test", "-e", req->zipPath})) {
        return ctx.envelope(400, nullptr, "ZIP file not found: " + req->zipPath,
                            "ZIP-Datei nicht gefunden");
    }
    // The last `true` adds --force, so a package replaces an installed version of the same
    // extension. That makes an upload usable as an update or a repair.
    auto ran = wpCLI(*site, installArgs(kind.c_str(), req->zipPath, req->activate, true));
    // Returning here skips the removal below, so the ZIP file stays in place after a failed
    // installation and the request can be repeated.
    if (!ran) {
        return ctx.envelope(500, nullptr, ran.error().text(),
                            kind + "-Installation fehlgeschlagen");
    }
    (void)customerFileToolSucceeds(*site, {"rm", "-f", "--", req->zipPath});
    // Capitalizes the first letter by ASCII arithmetic: 'p' is 112, and 112 - 97 + 65 = 80, which
    // is 'P'. This holds only for a non-empty kind that starts with a-z.
    std::string title = kind;
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    ctx.envelope(200, Json{{"output", *ran}}, nullptr, title + " erfolgreich installiert");
}

}  // namespace tamrel::wordpress
