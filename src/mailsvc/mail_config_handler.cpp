#include "mailsvc/mail_config_handler.hpp"

#include "core/http/context.hpp"
#include "mailsvc/rbl/rbl_config.hpp"

namespace tamrel::mailsvc {

// Both RBL routes answer an object with one key of their own, not the common envelope.
void MailConfigHandler::GetRBLConfig(http::Context& ctx) const {
    ctx.json(200, Json{{"data", toJson(readRBLConfig())}});
}

void MailConfigHandler::UpdateRBLConfig(http::Context& ctx) const {
    auto req = ctx.bindJson<rblConfig>();
    if (!req) return ctx.json(400, Json{{"error", "invalid request"}});
    const RBLUpdateAnswer answer = updateRBLConfig(req->Rbls);
    ctx.json(answer.status, Json{{answer.key, answer.text}});
}

}  // namespace tamrel::mailsvc
