/*
 * Joins two answers about one PHP branch, its pool files and the state of its master. Nothing here
 * ties `poolDir` to `version`, so the caller must pass the directory of that same branch.
 */
#include "runtimes/phpfpm/shared_pool_status.hpp"

#include <utility>

#include "core/log/log.hpp"
#include "runtimes/phpfpm/fpm_pool_files.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

Result<SharedPoolStatus> sharedPoolStatus(const std::string& version, const std::string& poolDir) {
    auto pools = listPools(poolDir);
    if (!pools) {
        logError("failed to list php-fpm pools",
                 {{"error", pools.error()}, {"php_version", version}});
        return std::unexpected(pools.error());
    }
    // `*pools` takes off only the error layer; a nullopt list passes through as a success.
    return SharedPoolStatus{.running = isPHPFPMRunning(version), .pools = std::move(*pools)};
}

}  // namespace tamrel::runtimes
