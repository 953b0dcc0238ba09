/*
 * Mends configuration that a restore brought back from an older state, choosing the repairs by
 * restore type. Two of them are callbacks handed over through setRestoreRepairs and kept behind a
 * mutex; the others are called directly.
 */
#include "backup/restore/restored_repairs.hpp"

#include <mutex>

#include "backup/restore/restored_vhost_claims.hpp"
#include "core/certchain/renewal_hooks.hpp"
#include "mailsvc/gateway/rspamd_controller.hpp"
#include "sites/directives/saved_directives_check.hpp"

namespace tamrel::backup {

namespace {

std::mutex repairsMutex;
RestoreRepairs handedOver;

}  // namespace

void setRestoreRepairs(RestoreRepairs repairs) {
    std::lock_guard lock(repairsMutex);
    handedOver = std::move(repairs);
}

void repairRestoredFiles(const Config& cfg, std::string_view type) {
    RestoreRepairs repairs;
    {
        // The callbacks are copied under the lock and run after its release, so a long repair does
        // not block setRestoreRepairs.
        std::lock_guard lock(repairsMutex);
        repairs = handedOver;
    }
    if (type == "ssl" || type == "full") cleanupTemporaryRenewalHooks();
    if (type == "config" || type == "full") {
        if (repairs.migrateSiteLogs) repairs.migrateSiteLogs(cfg);
        if (repairs.strictSitesInclude) repairs.strictSitesInclude();
        setAsideClaimedVhosts(cfg);
        (void)sites::setAsideRefusedDirectives(cfg);
    }
}

void repairRecoveredFiles(const Config& cfg) {
    // "full" satisfies both conditions, so every repair runs.
    repairRestoredFiles(cfg, "full");
    (void)mailsvc::closeRspamdController();
}

}  // namespace tamrel::backup
