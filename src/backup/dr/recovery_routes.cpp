/*
 * Answers the recovery requests over HTTP. Listing and preview do their work within the request
 * and answer with its outcome. A restore instead claims the shared progress, continues on a
 * background thread and is answered with 202 at once; how it goes on is then read through State.
 * The handler copies given to the threads use the same progress object as the routes.
 */
#include "backup/dr/recovery_handler.hpp"
#include "backup/dr/recovery_preview.hpp"
#include "backup/dr/recovery_snapshots.hpp"
#include "core/background/background_threads.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup::dr {

namespace {

// Binds and checks the body; answers the refusal itself.
std::optional<RecoveryRequest> boundRecoveryRequest(http::Context& ctx, bool snapshotChecked) {
    // When this returns nothing the answer is already written, so the caller must return without
    // writing another.
    auto request = ctx.bindJsonOr400<RecoveryRequest>("Ungültige Anfrage");
    if (!request) return std::nullopt;
    if (auto refused = checkRecoveryRequest(*request, snapshotChecked)) {
        ctx.envelope(refused->status, nullptr, refused->error, refused->message);
        return std::nullopt;
    }
    return std::move(*request);
}

}  // namespace

void RecoveryHandler::ListSnapshots(http::Context& ctx) const {
    // Listing reads no snapshot id, so a malformed one does not matter here.
    auto request = boundRecoveryRequest(ctx, false);
    if (!request) return;
    auto listed = listRecoverySnapshots(*this, *request, ctx.stopToken());
    if (!listed) return answerRefusal(ctx, listed.error());
    ctx.envelope(200, std::move(*listed), nullptr, "OK");
}

void RecoveryHandler::Preview(http::Context& ctx) const {
    auto request = boundRecoveryRequest(ctx, true);
    if (!request) return;
    auto meta = previewRecoverySnapshot(*this, *request, ctx.stopToken());
    if (!meta) return answerRefusal(ctx, meta.error());
    ctx.envelope(200, std::move(*meta), nullptr, "OK");
}

void RecoveryHandler::State(http::Context& ctx) const {
    ctx.envelope(200, progress->answer(), nullptr, "OK");
}

void RecoveryHandler::RestorePanel(http::Context& ctx) const {
    // Tested before the body is read: on another host even a malformed body gets 403.
    if (!cfg->panelHost) {
        ctx.envelope(403, nullptr, "not panel host",
                     "Recovery kann nur auf dem Panel-Host ausgeführt werden");
        return;
    }
    auto request = boundRecoveryRequest(ctx, true);
    if (!request) return;
    // begin tests and takes the run in one step, so of two requests at the same moment only one
    // starts. It comes after the checks because a taken run stays "running" until fail or done
    // ends it. 10 is the total that the log shows, as in "step 3/10".
    if (!progress->begin(10, request->SnapshotID)) {
        ctx.envelope(409, nullptr, "already running", "Es läuft bereits eine Wiederherstellung");
        return;
    }
    // The thread outlives this request, so it gets its own copies of the handler and the request.
    background::start("recovery-panel",
                      [handler = *this, request = *request](std::stop_token stop) {
                          handler.runRestore(stop, request);
                      });
    // 202 says only that the restore has started; a later failure appears in the progress alone.
    ctx.envelope(202, {{"started", true}}, nullptr, "Wiederherstellung gestartet");
}

void RecoveryHandler::RestoreNode(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<RecoveryRequest>("Ungültige Anfrage");
    if (!request) return;
    // 0 would select the panel's repository, "_panel". This test stands between binding and
    // checking, so a request that lacks the node id and also has a bad snapshot id is told about
    // the node id.
    if (request->NodeServerID == 0) {
        ctx.envelope(400, nullptr, "node_server_id required", "node_server_id fehlt");
        return;
    }
    if (auto refused = checkRecoveryRequest(*request, true)) {
        ctx.envelope(refused->status, nullptr, refused->error, refused->message);
        return;
    }
    if (!progress->begin(6, request->SnapshotID)) {
        ctx.envelope(409, nullptr, "already running", "Es läuft bereits eine Wiederherstellung");
        return;
    }
    background::start("recovery-node", [handler = *this, request = *request](std::stop_token stop) {
        handler.runRestoreNode(stop, request);
    });
    ctx.envelope(202, {{"started", true}}, nullptr, "Node-Wiederherstellung gestartet");
}

}  // namespace tamrel::backup::dr
