/*
 * Fetches just the metadata file of a snapshot so that it can be shown before a restore is
 * started. It shares the address, environment and restic call with the real restore, and turns
 * each failure into a refusal with its own status. The scratch directory lives until the function
 * returns, so the file has to be read before then.
 */
#include "backup/dr/recovery_preview.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "backup/state/state_layout.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_dir.hpp"

namespace tamrel::backup::dr {

namespace {

// The last file named exactly "panel-meta.json" in a walk of `root` in lexical order.
std::optional<std::string> findPanelMeta(const std::string& root) {
    std::optional<std::string> found;
    // Each match overwrites the one before, which leaves the last. The exact comparison matters
    // because the restore pattern also lets through a name such as "old-panel-meta.json".
    walkLexically(root, [&](const std::filesystem::path& path, bool directory) {
        if (!directory && path.filename() == state::panelMetaFile) found = path.string();
    });
    return found;
}

}  // namespace

Outcome<Json> previewRecoverySnapshot(const RecoveryHandler& recovery,
                                      const RecoveryRequest& request, std::stop_token stop) {
    const std::string snapshot = request.SnapshotID.empty() ? "latest" : request.SnapshotID;
    const std::string repo = recovery.repoURL(request);
    const ResticEnv env = recovery.buildEnv(repo, request);
    auto scratch = fs::TempDir::create("tamrel-recovery-preview-");
    if (!scratch) return refuse(500, scratch.error().text(), "Tempdir failed");
    // On failure the 9 characters of "restore: " are cut off; sizeof gives 10, as it counts the
    // terminating null.
    if (auto restored = resticRestore(stop, env, snapshot, scratch->path(), "*panel-meta.json");
        !restored) {
        // The text without the step's own prefix: "<error>: <output>".
        return refuse(500, restored.error().text().substr(sizeof("restore: ") - 1),
                      "Snapshot Preview fehlgeschlagen");
    }
    std::optional<std::string> meta = findPanelMeta(scratch->path());
    if (!meta) {
        return refuse(404, "panel-meta.json not in snapshot",
                      "Snapshot enthält keine Panel-Metadaten — vermutlich ein Kunden-Backup statt "
                      "Panel-Backup");
    }
    auto text = fs::readFile(*meta);
    if (!text) return refuse(500, text.error().text(), "Metadaten konnten nicht gelesen werden");
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and so ends as null.
    Json parsed = Json::parse(*text, nullptr, false);
    return parsed.is_object() ? std::move(parsed) : Json(nullptr);
}

}  // namespace tamrel::backup::dr
