/*
 * Switches the maintenance page and debug mode of a site on or off. Both handlers take the same
 * request body and follow the same path: bind, locate, set, then answer with the resulting state.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "wordpress/maintenance/wp_site_modes.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

struct WPToggleRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    // A body without this field switches the mode off.
    bool enable = false;
    static constexpr auto fields() {
        using R = WPToggleRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(), field("enable", &R::enable)};
    }
    // Gives the three location fields in the form locate takes, leaving the switch out.
    WPDetailsRequest where() const {
        return {.linuxUsername = linuxUsername, .documentRoot = documentRoot, .wpPath = wpPath};
    }
};

}  // namespace

void WordPressHandler::MaintenanceMode(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPToggleRequest>();
    if (!req) return;
    auto site = locate(ctx, req->where());
    if (!site) return;
    auto state = setWPMaintenance(*site, config().webRoot, req->enable);
    if (!state) return answerRefusal(ctx, state.error());
    ctx.envelope(200, tamrel::toJson(*state), nullptr, "Wartungsmodus " + state->MaintenanceMode);
}

void WordPressHandler::DebugMode(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPToggleRequest>();
    if (!req) return;
    auto site = locate(ctx, req->where());
    if (!site) return;
    // Setting debug mode returns a plain state, not an outcome that can refuse, so there is no
    // error branch as in MaintenanceMode.
    WPDebugState state = setWPDebug(*site, req->enable);
    ctx.envelope(200, tamrel::toJson(state), nullptr, "Debug-Modus " + state.DebugMode);
}

}  // namespace tamrel::wordpress
