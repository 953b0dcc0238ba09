#include "mail/mailboxes/email_handler.hpp"

#include "core/http/context.hpp"
#include "mail/mailboxes/create_mailbox.hpp"
#include "mail/mailboxes/delete_mailbox.hpp"

namespace tamrel::mail {

namespace {

void answer(http::Context& ctx, const MailboxAnswer& a) {
    ctx.envelope(a.status, a.data, a.error, a.message);
}

}  // namespace

void EmailHandler::CreateMailbox(http::Context& ctx) const {
    auto req = ctx.bindJson<CreateMailboxRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    answer(ctx, createMailbox(*req, ctx.stopToken()));
}

void EmailHandler::DeleteMailbox(http::Context& ctx) const {
    answer(ctx, deleteMailbox(ctx.param("email")));
}

}  // namespace tamrel::mail
