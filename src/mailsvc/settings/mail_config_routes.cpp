/*
 * Connects the mail settings to HTTP: a read wraps readMailConfig in the common envelope, while an
 * update sends the status and body that updateMailConfig chose, unchanged.
 */
#include "core/http/context.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/settings/mail_relay_config.hpp"

namespace tamrel::mailsvc {

void MailConfigHandler::GetConfig(http::Context& ctx) const {
    ctx.envelope(200, toJson(readMailConfig()), nullptr, "");
}

void MailConfigHandler::UpdateConfig(http::Context& ctx) const {
    auto req = ctx.bindJson<updateMailConfigRequest>();
    if (!req) return ctx.json(400, Json{{"error", req.error().text()}});
    const MailConfigAnswer answer = updateMailConfig(*req);
    ctx.json(answer.status, answer.body);
}

}  // namespace tamrel::mailsvc
