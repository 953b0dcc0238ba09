/*
 * Passes an operation's status, data, error and message to the request context.
 */
#include "mail/mailboxes/mailbox_answer.hpp"

#include "core/http/context.hpp"

namespace tamrel::mail {

void answer(http::Context& ctx, const MailboxAnswer& a) {
    ctx.envelope(a.status, a.data, a.error, a.message);
}

}  // namespace tamrel::mail
