#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/queue/mail_queue.hpp"

namespace tamrel::mailsvc {

void MailConfigHandler::GetQueue(http::Context& ctx) const {
    ctx.envelope(200, parseQueueEntries(exec::runChecked({"postqueue", "-j"}).outputOrWarn()),
                 nullptr, "");
}

void MailConfigHandler::FlushQueue(http::Context& ctx) const {
    if (auto flushed =
            exec::runChecked({"postfix", "flush"}, {.capture = exec::Capture::stderrOnly});
        !flushed.ok()) {
        logError("postfix flush failed", {{"error", flushed.error()}});
        return ctx.envelope(500, nullptr, "flush failed", "");
    }
    logInfo("mail queue flushed");
    ctx.envelope(200, nullptr, nullptr, "Queue flushed");
}

// The id is checked before anything runs: only a queue id reaches postsuper, never an option or
// the word "ALL".
void MailConfigHandler::DeleteQueueEntry(http::Context& ctx) const {
    const std::string id(ctx.param("id"));
    if (id.empty()) return ctx.json(400, Json{{"error", "queue id is required"}});
    if (!isQueueID(id)) return ctx.json(400, Json{{"error", "invalid queue id"}});
    if (auto deleted =
            exec::runChecked({"postsuper", "-d", id}, {.capture = exec::Capture::stderrOnly});
        !deleted.ok()) {
        logError("postsuper delete failed", {{"error", deleted.error()}, {"id", id}});
        return ctx.envelope(500, nullptr, "delete failed", "");
    }
    logInfo("mail queue entry deleted", {{"id", id}});
    ctx.envelope(200, nullptr, nullptr, "Queue entry deleted");
}

void MailConfigHandler::DeleteAllQueue(http::Context& ctx) const {
    if (auto deleted =
            exec::runChecked({"postsuper", "-d", "ALL"}, {.capture = exec::Capture::stderrOnly});
        !deleted.ok()) {
        logError("postsuper delete ALL failed", {{"error", deleted.error()}});
        return ctx.envelope(500, nullptr, "delete all failed", "");
    }
    logInfo("mail queue cleared");
    ctx.envelope(200, nullptr, nullptr, "All queue entries deleted");
}

}  // namespace tamrel::mailsvc
