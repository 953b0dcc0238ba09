/*
 * Answers the mail queue routes, each handler running one queue command and turning its result
 * into an answer. A failed flush or delete gets a short fixed text; the command's own error stays
 * in the log.
 */
#include "core/http/context.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/queue/mail_queue.hpp"
#include "mailsvc/queue/queue_commands.hpp"

namespace tamrel::mailsvc {

void MailConfigHandler::GetQueue(http::Context& ctx) const {
    // No error branch: a queue that cannot be read comes back from listQueue as an empty list, so
    // the status is 200 then too.
    ctx.envelope(200, listQueue(), nullptr, "");
}

void MailConfigHandler::FlushQueue(http::Context& ctx) const {
    if (!flushQueue()) return ctx.envelope(500, nullptr, "flush failed", "");
    ctx.envelope(200, nullptr, nullptr, "Queue flushed");
}

// The id is checked before anything runs: only a queue id reaches postsuper, never an option or
// the word "ALL".
void MailConfigHandler::DeleteQueueEntry(http::Context& ctx) const {
    const std::string id(ctx.param("id"));
    if (id.empty()) return ctx.json(400, Json{{"error", "queue id is required"}});
    // "4F2A" passes; "ALL" fails at "L" and "-d" at "-", as neither is a hex digit.
    if (!isQueueID(id)) return ctx.json(400, Json{{"error", "invalid queue id"}});
    if (!deleteQueueEntry(id)) return ctx.envelope(500, nullptr, "delete failed", "");
    ctx.envelope(200, nullptr, nullptr, "Queue entry deleted");
}

void MailConfigHandler::DeleteAllQueue(http::Context& ctx) const {
    if (!deleteAllQueue()) return ctx.envelope(500, nullptr, "delete all failed", "");
    ctx.envelope(200, nullptr, nullptr, "All queue entries deleted");
}

}  // namespace tamrel::mailsvc
