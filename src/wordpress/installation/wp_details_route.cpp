/*
 * Answers a details request with 200 once the body is bound and the site located; wp-cli queries
 * that fail show only as gaps.
 */
#include "core/http/context.hpp"
#include "wordpress/installation/wp_details.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

void WordPressHandler::GetDetails(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, tamrel::toJson(readWPDetails(*site)), nullptr, "OK");
}

}  // namespace tamrel::wordpress
