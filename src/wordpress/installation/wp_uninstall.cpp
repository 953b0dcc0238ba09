/*
 * Answers an uninstall request with a message once the removal has run, asking for the nginx
 * drop-in to go too unless the path is "/" or nginx isn't serving.
 */
#include "core/http/context.hpp"
#include "wordpress/installation/wp_uninstallation.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

void WordPressHandler::Uninstall(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    uninstallWP(config(), *site, req->wpPath, req->wpPath != "/" && servesWithNginx());
    ctx.envelope(200, nullptr, nullptr, "WordPress entfernt");
}

}  // namespace tamrel::wordpress
