/*
 * Answers the two statistics routes with 200 and passes the request's stop token down, so the
 * lookups can end early; missing data shows in the body, not in the status.
 */
#include "core/http/context.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/services/mail_services_handler.hpp"
#include "mailsvc/stats/mail_stats.hpp"
#include "mailsvc/stats/outbound_stats.hpp"

namespace tamrel::mailsvc {

void MailConfigHandler::GetMailStats(http::Context& ctx) const {
    ctx.envelope(200, toJson(mailStats(ctx.stopToken())), nullptr, "");
}

void EmailHandler::OutboundStats(http::Context& ctx) const {
    ctx.envelope(200, toJson(outboundStats(outboundWindow(ctx.query("window")), ctx.stopToken())),
                 nullptr, "OK");
}

}  // namespace tamrel::mailsvc
