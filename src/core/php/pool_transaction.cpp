/*
 * Changes a PHP branch's pool directory as one transaction: the branch's lock, the directory to
 * capture and the caller's test and reload go into a ServiceRules, which applyServiceChange
 * carries out. The locks come from one process-wide registry keyed by the version text, so direct
 * lockers and transactions of the same version exclude each other.
 */
#include "core/php/pool_transaction.hpp"

#include <map>
#include <memory>
#include <string>

#include "core/log/log.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::php {

namespace {

// The registry's mutex covers only the lookup, so waiting for one branch does not hold up another.
// Entries are never erased and each lock has its own allocation, so the returned reference stays
// valid as the map grows.
std::recursive_mutex& poolDirectoryMutex(std::string_view version) {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>, std::less<>> registry;
    std::lock_guard lock(registryMutex);
    auto found = registry.find(version);
    if (found == registry.end()) {
        found =
            registry.emplace(std::string(version), std::make_unique<std::recursive_mutex>()).first;
    }
    return *found->second;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockPoolDirectory(std::string_view version) {
    return std::unique_lock(poolDirectoryMutex(version));
}

ServiceLock poolDirectoryLock(std::string_view version) {
    return &poolDirectoryMutex(version);
}

Result<void> applyPoolChange(std::string_view version, const std::string& poolDirectory,
                             const ConfigChange& change, const PoolApply& testAndReload) {
    const ServiceRules plan{
        .lock = poolDirectoryLock(version),
        .snapshot = {poolDirectory},
        .reloads = {[&]() -> std::expected<void, StepFailure> {
            if (auto applied = testAndReload(); !applied) {
                return std::unexpected(StepFailure{applied.error(), {}});
            }
            return {};
        }},
        .afterPutBack =
            [&](const ServiceRefusal&) {
                // A second failure is only logged, so the caller still receives the error that
                // caused the rollback.
                if (auto again = testAndReload(); !again) {
                    logError("php-fpm pool rollback left the master failing",
                             {{"php_version", version}, {"error", again.error()}});
                }
            },
    };
    return changeResult(applyServiceChange(plan, writing(change)));
}

}  // namespace tamrel::php
