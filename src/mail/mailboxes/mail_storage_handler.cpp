/*
 * The storage counterpart of the mailbox routes: requests are decoded here and handed to the
 * storage functions, whose results go out through answer(). Where the path names the mailbox, it
 * is parsed before any body is read. Refusals sent from here carry an empty user message.
 */
#include "mail/mailboxes/mail_storage_handler.hpp"

#include "core/http/context.hpp"
#include "mail/mailboxes/change_mailbox.hpp"
#include "mail/mailboxes/storage_mailboxes.hpp"

namespace tamrel::mail {

namespace {

void invalidEmail(http::Context& ctx) {
    ctx.envelope(400, nullptr, "invalid email", "");
}

}  // namespace

void MailStorageHandler::CreateMailbox(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<StorageCreateMailboxRequest>("");
    if (!req) return;
    answer(ctx, createStorageMailbox(*req));
}

void MailStorageHandler::DeleteMailbox(http::Context& ctx) const {
    auto key = mailboxKey(ctx.param("email"));
    if (!key) return invalidEmail(ctx);
    // Takes a parsed key, so a bad address has to be refused above.
    answer(ctx, deleteStorageMailbox(*key));
}

void MailStorageHandler::ChangePassword(http::Context& ctx) const {
    auto key = mailboxKey(ctx.param("email"));
    if (!key) return invalidEmail(ctx);
    auto req = ctx.bindJsonOr400<StoragePasswordRequest>("");
    if (!req) return;
    // Only the password text is passed on, not the whole request.
    answer(ctx, changeStoragePassword(*key, req->Password));
}

void MailStorageHandler::UpdateQuota(http::Context& ctx) const {
    auto key = mailboxKey(ctx.param("email"));
    if (!key) return invalidEmail(ctx);
    auto req = ctx.bindJsonOr400<UpdateMailboxQuotaRequest>("");
    if (!req) return;
    // Uses the same request type as the other quota route, so both read the same quota_mb field.
    answer(ctx, updateStorageQuota(*key, ctx.param("email"), req->QuotaMB));
}

}  // namespace tamrel::mail
