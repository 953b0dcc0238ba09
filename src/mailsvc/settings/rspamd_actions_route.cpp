/*
 * Binds the JSON body, passes it to the locked update and maps the outcome to 400, 500 or 200.
 */
#include "core/http/context.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/settings/rspamd_actions.hpp"

namespace tamrel::mailsvc {

void MailConfigHandler::UpdateRspamdActions(http::Context& ctx) const {
    auto req = ctx.bindJson<updateRspamdActionsRequest>();
    if (!req) return ctx.json(400, Json{{"error", req.error().text()}});
    // The cause is already logged there, so the client gets a fixed text.
    if (!updateRspamdActions(*req))
        return ctx.json(500, Json{{"error", "cannot write actions.conf"}});
    ctx.envelope(200, nullptr, nullptr, "rspamd actions updated");
}

}  // namespace tamrel::mailsvc
