/*
 * Answers a security scan request: binds the JSON body, locates the installation, scans it and
 * sends the findings as JSON in a 200 envelope.
 */
#include "core/http/context.hpp"
#include "wordpress/security/wp_security_scan.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

void WordPressHandler::SecurityScan(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, tamrel::toJson(scanWPSecurity(*site, config().webRoot)), nullptr,
                 "Security scan completed");
}

}  // namespace tamrel::wordpress
