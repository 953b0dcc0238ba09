#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/login/joomla_login_link.hpp"

namespace tamrel::joomla {

void JoomlaHandler::GenerateLoginURL(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto link = issueJoomlaLoginLink(*site);
    if (!link) return answerRefusal(ctx, link.error());
    ctx.envelope(200, toJson(*link), nullptr, "OK");
}

}  // namespace tamrel::joomla
