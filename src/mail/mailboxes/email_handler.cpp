/*
 * Turns HTTP requests into calls of the mailbox, forwarder and catch-all functions and sends their
 * results back through answer(). A handler reads the path parameter, the JSON body or both, and
 * leaves early once bad input has been answered. Locking, file changes and rollback belong to the
 * called functions, so nothing here needs undoing when a request is turned down.
 */
#include "mail/mailboxes/email_handler.hpp"

#include "core/http/context.hpp"
#include "mail/forwarders/catchalls.hpp"
#include "mail/forwarders/forwarders.hpp"
#include "mail/mailboxes/change_mailbox.hpp"
#include "mail/mailboxes/create_mailbox.hpp"
#include "mail/mailboxes/delete_mailbox.hpp"
#include "mail/mailboxes/mailbox_usage.hpp"
#include "mail/mailboxes/resync_mailbox.hpp"

namespace tamrel::mail {

namespace {

// Returns void, so a handler can send this answer and leave in one return statement.
void invalidAddress(http::Context& ctx) {
    ctx.envelope(400, nullptr, "invalid email address", "Ungültige E-Mail-Adresse");
}

}  // namespace

void EmailHandler::CreateMailbox(http::Context& ctx) const {
    // The 400 has already been sent with this text when the result is empty, so the handler must
    // only return; a second answer would follow otherwise.
    auto req = ctx.bindJsonOr400<CreateMailboxRequest>("Ungültige Anfrage");
    if (!req) return;
    answer(ctx, createMailbox(*req, ctx.stopToken()));
}

void EmailHandler::DeleteMailbox(http::Context& ctx) const {
    // The parameter goes in as it came, because deleteMailbox parses the address itself and
    // answers 400 for a bad one.
    answer(ctx, deleteMailbox(ctx.param("email")));
}

void EmailHandler::ChangeMailboxPassword(http::Context& ctx) const {
    // The address is checked before the body, so a request with both wrong is told about the
    // address.
    auto key = mailboxKey(ctx.param("email"));
    if (!key) return invalidAddress(ctx);
    auto req = ctx.bindJsonOr400<ChangePasswordRequest>("Ungültige Anfrage");
    if (!req) return;
    answer(ctx, changeMailboxPassword(*key, *req, ctx.stopToken()));
}

void EmailHandler::UpdateMailboxQuota(http::Context& ctx) const {
    auto key = mailboxKey(ctx.param("email"));
    if (!key) return invalidAddress(ctx);
    auto req = ctx.bindJsonOr400<UpdateMailboxQuotaRequest>("Ungültige Anfrage");
    if (!req) return;
    // The key selects the mailbox, while the raw parameter is passed along only to be echoed in
    // the answer.
    answer(ctx, updateMailboxQuota(*key, ctx.param("email"), req->QuotaMB));
}

void EmailHandler::ForceResyncMailbox(http::Context& ctx) const {
    auto key = mailboxKey(ctx.param("email"));
    if (!key) return invalidAddress(ctx);
    answer(ctx, forceResyncMailbox(*key, ctx.stopToken()));
}

void EmailHandler::MailboxUsage(http::Context& ctx) const {
    auto req = ctx.bindJson<MailboxUsageRequest>();
    // An unreadable body and an empty list get the same answer, which is why the plain bindJson is
    // used here. The test for a missing result must come first, since the second one dereferences
    // it.
    if (!req || req->Emails.empty()) return ctx.envelope(400, nullptr, "emails required", "");
    answer(ctx, mailboxUsage(req->Emails));
}

void EmailHandler::CreateForwarder(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<createForwarderRequest>("Ungültige Anfrage");
    if (!req) return;
    answer(ctx, createForwarder(*req));
}

void EmailHandler::UpdateForwarder(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<UpdateForwarderRequest>("Ungültige Anfrage");
    if (!req) return;
    // The path names the forwarder to change and the body holds the change; the source is passed
    // on without being checked here.
    answer(ctx, updateForwarder(ctx.param("source"), *req));
}

void EmailHandler::DeleteForwarder(http::Context& ctx) const {
    answer(ctx, deleteForwarder(ctx.param("source")));
}

void EmailHandler::CreateCatchAll(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<createCatchAllRequest>("Ungültige Anfrage");
    if (!req) return;
    answer(ctx, createCatchAll(*req));
}

void EmailHandler::DeleteCatchAll(http::Context& ctx) const {
    answer(ctx, deleteCatchAll(ctx.param("domain")));
}

}  // namespace tamrel::mail
