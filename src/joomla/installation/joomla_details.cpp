/*
 * Answers the request for the details of one Joomla installation: binds the body, locates the site
 * and returns what readJoomlaDetails finds.
 */
#include "core/http/context.hpp"
#include "joomla/installation/joomla_site_details.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

void JoomlaHandler::GetDetails(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, toJson(readJoomlaDetails(*site)), nullptr, "OK");
}

}  // namespace tamrel::joomla
