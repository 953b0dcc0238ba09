#include <algorithm>
#include <filesystem>

#include "backup/dr/recovery_handler.hpp"
#include "backup/state/state_layout.hpp"
#include "core/background/background_threads.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup::dr {

namespace {

// Binds and checks the body; answers the refusal itself.
std::optional<RecoveryRequest> boundRecoveryRequest(http::Context& ctx, bool snapshotChecked) {
    auto request = ctx.bindJson<RecoveryRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
        return std::nullopt;
    }
    if (auto refused = checkRecoveryRequest(*request, snapshotChecked)) {
        ctx.envelope(refused->status, nullptr, refused->error, refused->message);
        return std::nullopt;
    }
    return std::move(*request);
}

// The last file named exactly "panel-meta.json" in a walk of `root` in lexical order.
std::optional<std::string> findPanelMeta(const std::string& root) {
    std::optional<std::string> found;
    walkLexically(root, [&](const std::filesystem::path& path, bool directory) {
        if (!directory && path.filename() == state::panelMetaFile) found = path.string();
    });
    return found;
}

}  // namespace

void RecoveryHandler::ListSnapshots(http::Context& ctx) const {
    auto request = boundRecoveryRequest(ctx, false);
    if (!request) return;
    const std::string repo = repoURL(*request);
    exec::CheckedRun ran = exec::runChecked({"restic", "snapshots", "--json", "--no-lock"},
                                            {.env = buildEnv(repo, *request),
                                             .capture = exec::Capture::combined,
                                             .stop = ctx.stopToken()});
    if (!ran.ok()) {
        logError("recovery list snapshots failed",
                 {{"error", *ran.failure}, {"out", ran.result.out}});
        ctx.envelope(500, nullptr, fmt::format("{}: {}", ran.failure->text(), ran.result.out),
                     "Snapshots konnten nicht aufgelistet werden — bitte Verbindungsdaten und "
                     "Verschlüsselungskey prüfen");
        return;
    }
    Json list;
    try {
        list = Json::parse(ran.result.out);
    } catch (const Json::exception& e) {
        ctx.envelope(500, nullptr, e.what(), "Snapshot-Antwort konnte nicht gelesen werden");
        return;
    }
    bool objects =
        list.is_array() && std::ranges::all_of(list, [](const Json& s) { return s.is_object(); });
    if (!objects && !list.is_null()) {
        ctx.envelope(500, nullptr, "snapshot list is not a JSON list of objects",
                     "Snapshot-Antwort konnte nicht gelesen werden");
        return;
    }
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void RecoveryHandler::Preview(http::Context& ctx) const {
    auto request = boundRecoveryRequest(ctx, true);
    if (!request) return;
    const std::string snapshot = request->SnapshotID.empty() ? "latest" : request->SnapshotID;
    const std::string repo = repoURL(*request);
    const ResticEnv env = buildEnv(repo, *request);
    auto scratch = fs::TempDir::create("tamrel-recovery-preview-");
    if (!scratch) {
        ctx.envelope(500, nullptr, scratch.error().text(), "Tempdir failed");
        return;
    }
    if (auto restored =
            resticRestore(ctx.stopToken(), env, snapshot, scratch->path(), "*panel-meta.json");
        !restored) {
        // The text without the step's own prefix: "<error>: <output>".
        ctx.envelope(500, nullptr, restored.error().text().substr(sizeof("restore: ") - 1),
                     "Snapshot Preview fehlgeschlagen");
        return;
    }
    std::optional<std::string> meta = findPanelMeta(scratch->path());
    if (!meta) {
        ctx.envelope(404, nullptr, "panel-meta.json not in snapshot",
                     "Snapshot enthält keine Panel-Metadaten — vermutlich ein Kunden-Backup statt "
                     "Panel-Backup");
        return;
    }
    auto text = fs::readFile(*meta);
    if (!text) {
        ctx.envelope(500, nullptr, text.error().text(), "Metadaten konnten nicht gelesen werden");
        return;
    }
    Json parsed = Json::parse(*text, nullptr, false);
    ctx.envelope(200, parsed.is_object() ? std::move(parsed) : Json(nullptr), nullptr, "OK");
}

void RecoveryHandler::State(http::Context& ctx) const {
    ctx.envelope(200, progress->answer(), nullptr, "OK");
}

void RecoveryHandler::RestorePanel(http::Context& ctx) const {
    if (!cfg->panelHost) {
        ctx.envelope(403, nullptr, "not panel host",
                     "Recovery kann nur auf dem Panel-Host ausgeführt werden");
        return;
    }
    auto request = boundRecoveryRequest(ctx, true);
    if (!request) return;
    if (!progress->begin(10, request->SnapshotID)) {
        ctx.envelope(409, nullptr, "already running", "Es läuft bereits eine Wiederherstellung");
        return;
    }
    background::start("recovery-panel",
                      [handler = *this, request = *request](std::stop_token stop) {
                          handler.runRestore(stop, request);
                      });
    ctx.envelope(202, {{"started", true}}, nullptr, "Wiederherstellung gestartet");
}

void RecoveryHandler::RestoreNode(http::Context& ctx) const {
    auto request = ctx.bindJson<RecoveryRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
        return;
    }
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
