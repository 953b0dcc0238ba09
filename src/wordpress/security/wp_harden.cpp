/*
 * Answers a hardening request: the body names the site and the actions, the site is located, and
 * the actions run in the order given. The answer carries both the applied actions and the
 * failures.
 */
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "wordpress/security/wp_hardening.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

struct WPHardenRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::vector<std::string> actions;
    static constexpr auto fields() {
        using R = WPHardenRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("actions", &R::actions)};
    }
};

}  // namespace

void WordPressHandler::Harden(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPHardenRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // A failing action does not change the status: for "remove_readme" and "x" the answer is 200,
    // counts one applied measure and lists "Unknown action: x" among the errors.
    WPHardeningResult hardened = hardenWPSite(*site, config().webRoot, req->actions);
    ctx.envelope(200, tamrel::toJson(hardened), nullptr,
                 fmt::format("{} Hardening-Maßnahmen angewandt", hardened.appliedCount()));
}

}  // namespace tamrel::wordpress
