/*
 * Answers the HTTP requests that change an installation's plugins and themes. The routes that name
 * a slug share one path: bindExtension reads and checks the request and finds the installation,
 * one wp-cli function makes the change, and answerExtensionChange turns its result into the
 * envelope. The two upload routes take the path of a ZIP file instead and meet in uploadExtension,
 * where a refusal already carries its status. Wherever binding or locating gives nothing, the
 * answer has been sent and the handler must only return.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "wordpress/extensions/wp_extension_changes.hpp"
#include "wordpress/extensions/wp_extension_package.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// One body shape for all slug routes, which is why `action` and `activate` are optional: the
// toggle reads the first, the two installs read the second, and the other routes ignore both.
struct WPExtensionActionRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string slug;
    std::string action;
    bool activate = false;
    static constexpr auto fields() {
        using R = WPExtensionActionRequest;
        // wp_path may be left out here and is then located as an empty string, whereas the upload
        // request demands it.
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          field("wp_path", &R::wpPath).path(),
                          requiredField("slug", &R::slug),
                          field("action", &R::action),
                          field("activate", &R::activate)};
    }
};

// The body carries the path of a package that is already on this host, not its bytes.
struct WPExtensionUploadRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string zipPath;
    bool activate = false;
    static constexpr auto fields() {
        using R = WPExtensionUploadRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("zip_path", &R::zipPath).path(),
                          field("activate", &R::activate)};
    }
};

// Owns the request and the installation together, so the slug and site references handed to the
// wp-cli functions stay valid while the handler runs.
struct BoundExtension {
    WPExtensionActionRequest req;
    WPSite site;
};

// Binding, the slug (and for the toggle the action), then the installation; nothing once a
// failure is answered. The checks run in this order and nothing runs before all have passed.
std::optional<BoundExtension> bindExtension(const WordPressHandler& handler, http::Context& ctx,
                                            const char* badSlugMessage, bool withAction = false) {
    auto req = ctx.bindJsonOr400<WPExtensionActionRequest>();
    if (!req) return std::nullopt;
    // This is the check the wp-cli functions rely on: they put the slug on the command line as it
    // is.
    if (!patterns::matches(patterns::wpSlugPattern(), req->slug)) {
        ctx.envelope(400, nullptr, "invalid slug", badSlugMessage);
        return std::nullopt;
    }
    // A missing action is an empty string and is refused here too, although the binding lets it
    // pass. "delete" also ends here and so never becomes "plugin delete". Routes without
    // `withAction` do not look at the field.
    if (withAction && req->action != "activate" && req->action != "deactivate") {
        ctx.envelope(400, nullptr, "invalid action",
                     "Aktion muss 'activate' oder 'deactivate' sein");
        return std::nullopt;
    }
    // Called from a free function, so locate has to stay accessible from outside the class.
    auto site = handler.locate(ctx, {.linuxUsername = req->linuxUsername,
                                     .documentRoot = req->documentRoot,
                                     .wpPath = req->wpPath});
    if (!site) return std::nullopt;
    return BoundExtension{.req = std::move(*req), .site = std::move(*site)};
}

// The answer of a slug route: 500 with wp-cli's error and `failure`, else 200 with `success`.
void answerExtensionChange(http::Context& ctx, const Result<void>& changed, const char* failure,
                           const char* success) {
    // A plain error has no status, so whatever wp-cli reports, even a slug it does not know, is
    // answered with 500.
    if (!changed) return ctx.envelope(500, nullptr, changed.error().text(), failure);
    ctx.envelope(200, nullptr, nullptr, success);
}

// Shown with the 400 for a slug that does not fit the pattern; the plugin and theme routes each
// pass their own.
constexpr const char* badPluginName = "Ungültiger Plugin-Name";
constexpr const char* badThemeName = "Ungültiger Theme-Name";

}  // namespace

void WordPressHandler::TogglePlugin(http::Context& ctx) const {
    // The only route that asks for the action check, since only here does the action become part
    // of the command.
    auto bound = bindExtension(*this, ctx, badPluginName, true);
    if (!bound) return;
    answerExtensionChange(ctx, toggleWPPlugin(bound->site, bound->req.slug, bound->req.action),
                          "Plugin-Aktion fehlgeschlagen", "OK");
}

void WordPressHandler::InstallPlugin(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badPluginName);
    if (!bound) return;
    // Without `activate` in the body the plugin is installed but not activated.
    answerExtensionChange(
        ctx, installWPExtension(bound->site, "plugin", bound->req.slug, bound->req.activate),
        "Plugin-Installation fehlgeschlagen", "Plugin installiert");
}

void WordPressHandler::DeletePlugin(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badPluginName);
    if (!bound) return;
    answerExtensionChange(ctx, deleteWPPlugin(bound->site, bound->req.slug),
                          "Plugin konnte nicht gelöscht werden", "Plugin gelöscht");
}

void WordPressHandler::ActivateTheme(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badThemeName);
    if (!bound) return;
    // Activating takes the slug alone; the body's `activate` flag has no effect on this route.
    answerExtensionChange(ctx, activateWPTheme(bound->site, bound->req.slug),
                          "Theme konnte nicht aktiviert werden", "Theme aktiviert");
}

void WordPressHandler::InstallTheme(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badThemeName);
    if (!bound) return;
    answerExtensionChange(
        ctx, installWPExtension(bound->site, "theme", bound->req.slug, bound->req.activate),
        "Theme-Installation fehlgeschlagen", "Theme installiert");
}

void WordPressHandler::DeleteTheme(http::Context& ctx) const {
    auto bound = bindExtension(*this, ctx, badThemeName);
    if (!bound) return;
    // wp-cli's reason is not told apart here, so the message mentions the active theme on each
    // failure; the actual cause is in the error text.
    answerExtensionChange(
        ctx, deleteWPTheme(bound->site, bound->req.slug),
        "Theme konnte nicht gelöscht werden (aktives Theme kann nicht gelöscht werden)",
        "Theme gelöscht");
}

// The kind is a fixed word from the route and not from the body, because it becomes the first
// wp-cli argument.
void WordPressHandler::UploadPlugin(http::Context& ctx) const {
    uploadExtension(ctx, "plugin");
}

void WordPressHandler::UploadTheme(http::Context& ctx) const {
    uploadExtension(ctx, "theme");
}

void WordPressHandler::uploadExtension(http::Context& ctx, const std::string& kind) const {
    auto req = ctx.bindJsonOr400<WPExtensionUploadRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // Whether the ZIP path is absolute and visible to the customer is checked inside this call,
    // which answers 400 if not.
    auto installed = installWPExtensionPackage(*site, kind, req->zipPath, req->activate);
    if (!installed) return answerRefusal(ctx, installed.error());
    std::string title = kind;
    // Upper-cases the first letter by ASCII distance: 'p' - 'a' + 'A' is 'P', so "plugin" becomes
    // "Plugin". This needs a kind that is not empty and begins with a lower-case letter, as both
    // callers pass.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    ctx.envelope(200, tamrel::toJson(*installed), nullptr, title + " erfolgreich installiert");
}

}  // namespace tamrel::wordpress
