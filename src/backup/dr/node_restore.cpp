#include <array>

#include "backup/dr/recovery_handler.hpp"
#include "backup/restore/restored_repairs.hpp"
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

    // The steps up to the last; the scratch directory is gone when they return, before the run
    // is reported as ended.
    auto steps = [&]() -> Result<void> {
        progress->setStep(1, "Snapshot extrahieren");
        auto scratch = fs::TempDir::create("tamrel-node-recovery-");
        if (!scratch) return std::unexpected(scratch.error());
        if (auto restored = resticRestore(stop, env, snapshot, scratch->path()); !restored) {
            return restored;
        }
        std::optional<std::string> stateDir = findStateDir(scratch->path(), state::nodeStatePrefix);
        if (!stateDir) return fail("tamrel-node-state-* directory not found in snapshot");
        progress->setStep(2, "Dienste stoppen");
        for (std::string_view unit : nodeStoppedUnits) (void)systemd::stop(unit);
        progress->setStep(3, "Linux-User wiederherstellen");
        // A node without customer accounts kept no maps.
        (void)restoreUsers(stop, *stateDir);
        progress->setStep(4, "Konfigurationen einspielen");
        extractEtcTarballs(stop, *stateDir);
        // The snapshot's files get the repairs the host had since, before anything loads them.
        repairRecoveredFiles(*cfg);
        progress->setStep(5, "Dienste starten");
        for (std::string_view unit : nodeRestartedUnits) (void)systemd::restart(unit);
        return {};
    };
    if (auto restored = steps(); !restored) return progress->fail(restored.error());
    progress->setStep(6, "Abschluss");
    progress->done();
}

}  // namespace tamrel::backup::dr
