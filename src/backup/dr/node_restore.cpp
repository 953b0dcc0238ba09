#include <array>

#include "backup/dr/recovery_handler.hpp"
#include "backup/state/state_layout.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::backup::dr {

namespace {

constexpr std::array<std::string_view, 8> nodeStoppedUnits = {
    "nginx", "postfix", "dovecot", "proftpd", "fail2ban", "rspamd", "pdns", "unbound"};
constexpr std::array<std::string_view, 8> nodeRestartedUnits = {
    "rspamd", "dovecot", "postfix", "pdns", "unbound", "proftpd", "nginx", "fail2ban"};

}  // namespace

void RecoveryHandler::runRestoreNode(std::stop_token stop, const RecoveryRequest& request) const {
    const std::string repo = repoURL(request);
    const ResticEnv env = buildEnv(repo, request);
    const std::string snapshot = request.SnapshotID.empty() ? "latest" : request.SnapshotID;

    progress->setStep(1, "Snapshot extrahieren");
    // Removed with everything in it when the run ends.
    auto scratch = fs::TempDir::create("tamrel-node-recovery-");
    if (!scratch) return progress->fail(scratch.error());
    if (auto restored = resticRestore(stop, env, snapshot, scratch->path()); !restored) {
        return progress->fail(restored.error());
    }
    std::optional<std::string> stateDir = findStateDir(scratch->path(), state::nodeStatePrefix);
    if (!stateDir) {
        return progress->fail(Error("tamrel-node-state-* directory not found in snapshot"));
    }
    progress->setStep(2, "Dienste stoppen");
    for (std::string_view unit : nodeStoppedUnits) (void)systemd::stop(unit);
    progress->setStep(3, "Linux-User wiederherstellen");
    // A node without customer accounts kept no maps.
    (void)restoreUsers(stop, *stateDir);
    progress->setStep(4, "Konfigurationen einspielen");
    extractEtcTarballs(stop, *stateDir);
    progress->setStep(5, "Dienste starten");
    for (std::string_view unit : nodeRestartedUnits) (void)systemd::restart(unit);
    progress->setStep(6, "Abschluss");
    progress->done();
}

}  // namespace tamrel::backup::dr
