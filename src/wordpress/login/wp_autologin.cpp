/*
 * Answers a request for an administrator login link: a refusal from createWPLoginLink goes out
 * with its own status, a link as JSON with 200.
 */
#include "core/http/context.hpp"
#include "wordpress/login/wp_login_link.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

void WordPressHandler::GenerateLoginURL(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto link = createWPLoginLink(*site, config().webRoot);
    if (!link) return answerRefusal(ctx, link.error());
    ctx.envelope(200, tamrel::toJson(*link), nullptr, "OK");
}

}  // namespace tamrel::wordpress
