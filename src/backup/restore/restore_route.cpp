/*
 * Answers the HTTP request for a restore: it checks the user, then the body, then what the chosen
 * type needs, and hands the result to restoreSnapshot. The first failing check ends the request,
 * so nothing is restored from a half-valid one. The user name is settled before the body is read,
 * and the type before the checks that depend on it.
 */
#include <algorithm>

#include "backup/backup_handler.hpp"
#include "backup/backup_user.hpp"
#include "backup/restore/restore_plan.hpp"
#include "backup/restore/snapshot_restore.hpp"
#include "backup/snapshots/snapshot_id.hpp"
#include "core/http/context.hpp"

namespace tamrel::backup {

void BackupHandler::Restore(http::Context& ctx) const {
    const std::string username(ctx.param("username"));
    if (username.empty()) return answerRefusal(ctx, {400, "username required", "Bad Request"});
    // The name becomes part of restic's patterns and of the allowed root of type "file".
    if (!isRestoreUser(username))
        return answerRefusal(ctx, {400, "invalid username", "Bad Request"});
    if (!admitBackupUser(ctx, username, cfg->webRoot)) return;
    auto bound = ctx.bindJsonOr400<RestoreRequest>("Bad Request");
    if (!bound) return;
    RestoreRequest& request = *bound;
    if (!isRestoreType(request.Type)) {
        return answerRefusal(
            ctx, {400, "invalid type (full|web|db|mail|ssl|config|file)", "Bad Request"});
    }
    auto snapshotID = normaliseSnapshotID(request.SnapshotID);
    if (!snapshotID) {
        return answerRefusal(ctx, {400, "invalid snapshot id", "Ungültige Snapshot-ID"});
    }
    const std::string& type = request.Type;
    // all_of is true for an empty list, so a missing list and one of empty strings are treated
    // alike. fileRestorePatterns drops empty paths, and the plan would otherwise have no run.
    if (type == "file" && request.FilePath.empty() &&
        std::ranges::all_of(request.FilePaths, [](const std::string& p) { return p.empty(); })) {
        return answerRefusal(
            ctx, {400, "file_path or file_paths required for type=file", "Bad Request"});
    }
    if (type == "mail") {
        if (auto bad = badMailEntry(request.MailDomains)) {
            return answerRefusal(ctx, {400, *bad, "Ungültige Mail-Domain"});
        }
    }
    // `request` is moved from here, and `type` refers into it: neither may be read after this
    // call.
    auto restored =
        restoreSnapshot(*this, {username, *snapshotID, std::move(request)}, ctx.stopToken());
    if (!restored) return answerRefusal(ctx, restored.error());
    ctx.envelope(200, toJson(*restored), nullptr, "OK");
}

}  // namespace tamrel::backup
