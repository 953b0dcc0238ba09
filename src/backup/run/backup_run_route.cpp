#include "backup/backup_handler.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

void BackupHandler::Run(http::Context& ctx) const {
    auto request = ctx.bindJson<RunBackupRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
        return;
    }
    auto outcome = runBackupCore(ctx.stopToken(), std::move(*request));
    if (!outcome) {
        ctx.envelope(outcome.error().status, nullptr, outcome.error().err.text(),
                     outcome.error().message);
        return;
    }
    Json snapshots = nullptr;
    if (outcome->CurrentSnapshots) {
        snapshots = Json::array();
        for (const ResticSnapshot& snapshot : *outcome->CurrentSnapshots) {
            snapshots.push_back(toJson(snapshot));
        }
    }
    ctx.envelope(200,
                 Json{{"snapshot_id", outcome->SnapshotID},
                      {"size_bytes", outcome->SizeBytes},
                      {"log", outcome->Log},
                      {"current_snapshots", std::move(snapshots)},
                      {"prune_error", outcome->PruneError}},
                 nullptr, "OK");
}

}  // namespace tamrel::backup
