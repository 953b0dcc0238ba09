/*
 * Connects the shared-folder routes to their operations: each handler passes one as a plain
 * function pointer to a common helper, which binds the JSON body, runs the operation with the
 * request's stop token and turns its MailboxAnswer into the response, so a body that does not bind
 * reaches no operation.
 */
#include "core/http/context.hpp"
#include "mail/mailboxes/email_handler.hpp"
#include "mail/team_mailboxes/shared_folders.hpp"

namespace tamrel::mail {

namespace {

// The three team-mailbox routes share one binding and its 400 answer.
void answerSharedFolder(http::Context& ctx,
                        MailboxAnswer (*operation)(const sharedFolderRequest&, std::stop_token)) {
    auto req = ctx.bindJson<sharedFolderRequest>();
    if (!req) return ctx.envelope(400, nullptr, "invalid request", "Ungültige Anfrage");
    answer(ctx, operation(*req, ctx.stopToken()));
}

}  // namespace

void EmailHandler::GrantSharedMailboxAccess(http::Context& ctx) const {
    answerSharedFolder(ctx, grantSharedMailboxAccess);
}

void EmailHandler::RevokeSharedMailboxAccess(http::Context& ctx) const {
    answerSharedFolder(ctx, revokeSharedMailboxAccess);
}

void EmailHandler::DeleteSharedFolder(http::Context& ctx) const {
    answerSharedFolder(ctx, deleteSharedFolder);
}

}  // namespace tamrel::mail
