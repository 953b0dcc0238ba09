/*
 * Starts, polls and cancels mailbox imports over HTTP, passing request parameters to the job
 * functions and sending back their answers.
 */
#include "core/http/context.hpp"
#include "mail/imports/imap_import.hpp"
#include "mail/mailboxes/email_handler.hpp"

namespace tamrel::mail {

void EmailHandler::MigrateMailbox(http::Context& ctx) const {
    const std::string_view email = ctx.param("email");
    if (email.empty()) return answer(ctx, failure(400, "email required", ""));
    auto req = ctx.bindJsonOr400<imapMigrationRequest>("Ungültige Eingabe");
    // No answer here: bindJsonOr400 has already sent the 400.
    if (!req) return;
    // Origin and digest are taken from the configuration per request, and used only if the host
    // lacks imapsync.
    answer(ctx, startImapMigration(email, *req, imapsyncSource(*cfg)));
}

void EmailHandler::MigrateMailboxStatus(http::Context& ctx) const {
    answer(ctx, imapMigrationStatus(ctx.param("jobId")));
}

void EmailHandler::CancelMigrateMailbox(http::Context& ctx) const {
    answer(ctx, cancelImapMigration(ctx.param("jobId")));
}

}  // namespace tamrel::mail
