/*
 * Runs the Postfix queue programs and reports how they ended. The listing turns a failed run into
 * an empty list, while the flush and the two deletes log success or failure and hand the error
 * back; they capture only stderr, as nothing on their stdout is used.
 */
#include "mailsvc/queue/queue_commands.hpp"

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "mailsvc/queue/mail_queue.hpp"

namespace tamrel::mailsvc {

Json listQueue() {
    // The command's result is a temporary that lives to the end of this statement; by then the
    // entries are JSON values of their own.
    return parseQueueEntries(exec::runChecked({"postqueue", "-j"}).outputOrWarn());
}

Result<void> flushQueue() {
    auto flushed = exec::runChecked({"postfix", "flush"}, {.capture = exec::Capture::stderrOnly});
    if (!flushed.ok()) {
        logError("postfix flush failed", {{"error", flushed.error()}});
        return std::unexpected(flushed.error());
    }
    logInfo("mail queue flushed");
    return {};
}

Result<void> deleteQueueEntry(const std::string& id) {
    auto deleted =
        exec::runChecked({"postsuper", "-d", id}, {.capture = exec::Capture::stderrOnly});
    if (!deleted.ok()) {
        logError("postsuper delete failed", {{"error", deleted.error()}, {"id", id}});
        return std::unexpected(deleted.error());
    }
    logInfo("mail queue entry deleted", {{"id", id}});
    return {};
}

Result<void> deleteAllQueue() {
    auto deleted =
        exec::runChecked({"postsuper", "-d", "ALL"}, {.capture = exec::Capture::stderrOnly});
    if (!deleted.ok()) {
        logError("postsuper delete ALL failed", {{"error", deleted.error()}});
        return std::unexpected(deleted.error());
    }
    logInfo("mail queue cleared");
    return {};
}

}  // namespace tamrel::mailsvc
