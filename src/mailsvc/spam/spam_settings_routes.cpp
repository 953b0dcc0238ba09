/*
 * Answers the routes that set and delete a domain's spam settings. Each handler sends on the
 * status and body it gets back; a body that does not bind ends the set route early.
 */
#include "core/http/context.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/spam/domain_spam_settings.hpp"

namespace tamrel::mailsvc {

void MailConfigHandler::SetDomainSpamSettings(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<domainSpamSettingsRequest>("");
    if (!req) return;
    const SpamSettingsAnswer answer = setDomainSpamSettings(*req);
    ctx.json(answer.status, answer.body);
}

void MailConfigHandler::DeleteDomainSpamSettings(http::Context& ctx) const {
    const SpamSettingsAnswer answer = deleteDomainSpamSettings(ctx.param("domain"));
    ctx.json(answer.status, answer.body);
}

}  // namespace tamrel::mailsvc
