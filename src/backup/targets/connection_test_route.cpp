/*
 * Answers a connection test request: the body is bound to a TestConnectionRequest,
 * testBackupTarget runs under the request's stop token, and its status, message and optional error
 * fill the envelope.
 */
#include "backup/backup_handler.hpp"
#include "backup/targets/connection_test.hpp"
#include "core/http/context.hpp"

namespace tamrel::backup {

void BackupHandler::TestConnection(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<TestConnectionRequest>("Bad Request");
    if (!request) return;
    ConnectionTestOutcome outcome = testBackupTarget(*cfg, *request, ctx.stopToken());
    Json error = nullptr;
    if (outcome.error) error = *outcome.error;
    ctx.envelope(outcome.status, nullptr, std::move(error), outcome.message);
}

}  // namespace tamrel::backup
