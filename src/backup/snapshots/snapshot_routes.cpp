/*
 * Answers the HTTP requests that list, forget and browse snapshots. Each handler binds the
 * request, checks what it needs from it, calls the function that does the work with the context's
 * stop token, and writes the result as an envelope. The helpers that bind and check answer the
 * client themselves on failure, so a handler that gets nothing back must return without writing a
 * second answer.
 */
#include "backup/backup_handler.hpp"
#include "backup/backup_user.hpp"
#include "backup/snapshots/browse_listing.hpp"
#include "backup/snapshots/snapshot_browse.hpp"
#include "backup/snapshots/snapshot_forget.hpp"
#include "backup/snapshots/snapshot_id.hpp"
#include "backup/snapshots/snapshot_listing.hpp"
#include "core/http/context.hpp"

namespace tamrel::backup {

namespace {

// Binds the body of a snapshot route, once the path's user name passed; answers itself when
// either fails.
template <class Request>
std::optional<Request> bindSnapshotRequest(http::Context& ctx, const Config& cfg) {
    // The user name is checked before the body is read, so a refused user gets that answer even
    // when the body is malformed too.
    if (!admitBackupUser(ctx, std::string(ctx.param("username")), cfg.webRoot)) return std::nullopt;
    auto request = ctx.bindJsonOr400<Request>("Bad Request");
    if (!request) return std::nullopt;
    return std::move(*request);
}

// The request's snapshot id in restic's form; answers 400 itself when it is none.
std::optional<std::string> snapshotIDOrAnswer(http::Context& ctx, std::string_view id) {
    auto formed = normaliseSnapshotID(id);
    if (!formed) ctx.envelope(400, nullptr, "invalid snapshot id", "Ungültige Snapshot-ID");
    return formed;
}

// Starting from an array makes an empty list answer as [] and not as null.
Json snapshotList(const std::vector<ResticSnapshot>& snapshots) {
    Json list = Json::array();
    for (const ResticSnapshot& snapshot : snapshots) list.push_back(toJson(snapshot));
    return list;
}

}  // namespace

void BackupHandler::Snapshots(http::Context& ctx) const {
    auto request = bindSnapshotRequest<SnapshotsRequest>(ctx, *cfg);
    if (!request) return;
    auto listed = listSnapshots(*this, *request, ctx.stopToken());
    if (!listed) return answerRefusal(ctx, listed.error());
    ctx.envelope(200, snapshotList(*listed), nullptr, "OK");
}

void BackupHandler::ForgetSnapshot(http::Context& ctx) const {
    auto request = bindSnapshotRequest<ForgetRequest>(ctx, *cfg);
    if (!request) return;
    // The id is checked before forgetSnapshot readies the target, so a malformed one costs no
    // connection or download.
    auto id = snapshotIDOrAnswer(ctx, request->SnapshotID);
    if (!id) return;
    auto remaining = forgetSnapshot(*this, *request, *id, ctx.stopToken());
    if (!remaining) return answerRefusal(ctx, remaining.error());
    ctx.envelope(200, snapshotList(*remaining), nullptr, "OK");
}

void BackupHandler::Browse(http::Context& ctx) const {
    auto request = bindSnapshotRequest<BrowseRequest>(ctx, *cfg);
    if (!request) return;
    auto id = snapshotIDOrAnswer(ctx, request->SnapshotID);
    if (!id) return;
    // browseSnapshot takes the id from the request, so the normalised form has to be written back;
    // forgetSnapshot gets it as an argument instead.
    request->SnapshotID = *id;
    // An empty path lists the root, while a relative one such as "etc" is answered with 400 before
    // the target is touched.
    auto dir = browseDirectory(request->Path);
    if (!dir) {
        ctx.envelope(400, nullptr, "invalid path: must begin with /", "Ungültiger Pfad");
        return;
    }
    auto entries = browseSnapshot(*this, *request, *dir, ctx.stopToken());
    if (!entries) return answerRefusal(ctx, entries.error());
    // A directory without entries answers with null data, unlike the snapshot lists, which answer
    // with an empty array.
    Json data = nullptr;
    if (!entries->empty()) {
        data = Json::array();
        for (const BrowseEntry& entry : *entries) data.push_back(toJson(entry));
    }
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

}  // namespace tamrel::backup
