/*
 * Binds the request, runs runBackupCore with the connection's stop token and writes the outcome
 * into the envelope; a BackupError supplies the status, error text and message.
 */
#include "backup/backup_handler.hpp"
#include "core/http/context.hpp"

namespace tamrel::backup {

void BackupHandler::Run(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<RunBackupRequest>("Ungültige Anfrage");
    if (!request) return;
    auto outcome = runBackupCore(ctx.stopToken(), std::move(*request));
    if (!outcome) {
        ctx.envelope(outcome.error().status, nullptr, outcome.error().err.text(),
                     outcome.error().message);
        return;
    }
    ctx.envelope(200, toJson(*outcome), nullptr, "OK");
}

}  // namespace tamrel::backup
