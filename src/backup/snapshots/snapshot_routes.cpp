#include "backup/backup_handler.hpp"
#include "backup/repo_address.hpp"
#include "backup/snapshots/browse_listing.hpp"
#include "backup/snapshots/read_target.hpp"
#include "backup/snapshots/snapshot_id.hpp"
#include "backup/targets/ftp_staging.hpp"
#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

// Binds the body of a snapshot route; answers 400 itself when it cannot.
template <class Request>
std::optional<Request> bindSnapshotRequest(http::Context& ctx) {
    auto request = ctx.bindJson<Request>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Bad Request");
        return std::nullopt;
    }
    return std::move(*request);
}

// The request's snapshot id in restic's form; answers 400 itself when it is none.
std::optional<std::string> snapshotIDOrAnswer(http::Context& ctx, std::string_view id) {
    auto formed = normaliseSnapshotID(id);
    if (!formed) ctx.envelope(400, nullptr, "invalid snapshot id", "Ungültige Snapshot-ID");
    return formed;
}

// Readies the target; answers the failure itself.
template <class Request>
bool readTargetOrAnswer(const BackupHandler& handler, http::Context& ctx, const Request& request) {
    if (auto failed = prepareReadTarget(handler, ctx.stopToken(), request)) {
        ctx.envelope(failed->status, nullptr, failed->err.text(), failed->message);
        return false;
    }
    return true;
}

Json snapshotList(const std::vector<ResticSnapshot>& snapshots) {
    Json list = Json::array();
    for (const ResticSnapshot& snapshot : snapshots) list.push_back(toJson(snapshot));
    return list;
}

}  // namespace

void BackupHandler::Snapshots(http::Context& ctx) const {
    auto request = bindSnapshotRequest<SnapshotsRequest>(ctx);
    if (!request || !readTargetOrAnswer(*this, ctx, *request)) return;
    std::string repo = repoURL(*request);
    auto listed = listResticSnapshots(ctx.stopToken(), buildEnv(repo, *request));
    if (!listed) {
        const std::string& why = listed.error().text();
        ctx.envelope(500, nullptr, why,
                     why.starts_with("parse snapshots") ? "Failed to parse snapshots"
                                                        : "Failed to list snapshots");
        return;
    }
    ctx.envelope(200, snapshotList(*listed), nullptr, "OK");
}

void BackupHandler::ForgetSnapshot(http::Context& ctx) const {
    auto request = bindSnapshotRequest<ForgetRequest>(ctx);
    if (!request) return;
    auto id = snapshotIDOrAnswer(ctx, request->SnapshotID);
    if (!id || !readTargetOrAnswer(*this, ctx, *request)) return;
    std::string repo = repoURL(*request);
    ResticEnv env = buildEnv(repo, *request);
    auto forget =
        exec::runChecked({"restic", "forget", "--retry-lock", "5m", *id},
                         {.env = env, .capture = exec::Capture::combined, .stop = ctx.stopToken()});
    if (!forget.ok()) {
        ctx.envelope(500, nullptr, "restic forget: " + std::string(forget.said()),
                     "Failed to delete snapshot");
        return;
    }
    if (request->Target == "ftp") {
        auto segment = repoSegment(request->CustomerID, request->IncludePanelState,
                                   request->IncludeNodeState, request->NodeServerID);
        auto uploaded =
            lftpMirrorUp(ctx.stopToken(), ftpStageDir(segment), restoreLikeFTP(*request), segment);
        if (!uploaded) {
            logError("ftp mirror-up after forget failed", {{"error", uploaded.error()}});
        }
    }
    auto remaining = listResticSnapshots(ctx.stopToken(), env);
    ctx.envelope(200, remaining ? snapshotList(*remaining) : Json::array(), nullptr, "OK");
}

void BackupHandler::Browse(http::Context& ctx) const {
    auto request = bindSnapshotRequest<BrowseRequest>(ctx);
    if (!request) return;
    auto id = snapshotIDOrAnswer(ctx, request->SnapshotID);
    if (!id) return;
    request->SnapshotID = *id;
    auto dir = browseDirectory(request->Path);
    if (!dir) {
        ctx.envelope(400, nullptr, "invalid path: must begin with /", "Ungültiger Pfad");
        return;
    }
    if (!readTargetOrAnswer(*this, ctx, *request)) return;
    std::string repo = repoURL(*request);
    // "--" ends the options: neither the id nor the directory can be read as one.
    auto listed =
        exec::runChecked({"restic", "ls", "--json", "--no-lock", "--", request->SnapshotID, *dir},
                         {.env = buildEnv(repo, *request), .stop = ctx.stopToken()});
    if (!listed.ok()) {
        ctx.envelope(500, nullptr, "restic ls: " + listed.result.err, "Failed to browse snapshot");
        return;
    }
    std::vector<BrowseEntry> entries = browseEntries(listed.result.out, *dir);
    Json data = nullptr;
    if (!entries.empty()) {
        data = Json::array();
        for (const BrowseEntry& entry : entries) data.push_back(toJson(entry));
    }
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

}  // namespace tamrel::backup
