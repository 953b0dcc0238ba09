/*
 * Handles the install request: it binds the JSON body, locates the target directory, runs
 * installWP and turns the outcome into the answer. Each step starts only when the one before it
 * succeeded.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "wordpress/installation/wp_installation.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

struct WPInstallRequest {
    std::string linuxUsername;
    std::string documentRoot;
    WPInstallSettings settings;
    static constexpr auto fields() {
        using R = WPInstallRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          embedded(&R::settings)};
    }
};

}  // namespace

void WordPressHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPInstallRequest>();
    if (!req) return;
    auto site = locate(ctx,
                       {.linuxUsername = req->linuxUsername,
                        .documentRoot = req->documentRoot,
                        .wpPath = req->settings.wpPath},
                       "Ungültiger Installationspfad");
    if (!site) return;
    // The drop-in is asked for only when the site lies in a sub-path and nginx serves it: "/blog"
    // under nginx gets one, while "/" does not, and servesWithNginx is then not even called.
    auto installed =
        installWP(config(), *site, req->settings, req->settings.wpPath != "/" && servesWithNginx());
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200, tamrel::toJson(*installed), nullptr, "WordPress erfolgreich installiert");
}

}  // namespace tamrel::wordpress
