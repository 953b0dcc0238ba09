/*
 * Answers a checksum request: binds the body, locates the site and sends the report with status
 * 200, whether or not the check passed.
 */
#include "core/http/context.hpp"
#include "wordpress/security/wp_checksum_check.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

void WordPressHandler::VerifyChecksums(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, tamrel::toJson(verifyWPChecksums(*site)), nullptr,
                 "Integrity check completed");
}

}  // namespace tamrel::wordpress
