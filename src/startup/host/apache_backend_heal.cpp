/*
 * Repairs Apache's set-up behind nginx in two stages: the full set-up runs only when the ports
 * file calls for it, the convergence on each call that gets past the role and directory checks.
 */
#include "startup/host/apache_backend_heal.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/apache/apache_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/apache_guard_retrofit.hpp"

namespace tamrel::startup {

void ensureApacheBackend(const Config& cfg) {
    if (!cfg.hasRole("web")) return;
    // With an error_code, exists() reports errors instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(apache::configDir(), ec)) return;
    // A ports file that cannot be read counts as not configured.
    if (auto ports = fs::readFile(apache::portsConf());
        !ports || ports->find("127.0.0.1:7080") == std::string::npos) {
        logInfo("ensureApacheBackend: Apache backend not configured — applying (self-heal)");
        sites::configureApacheBackend();
    }
    // What an older version set up (modules, guard, vhosts) becomes what this one writes.
    sites::convergeApacheBackend(cfg);
}

}  // namespace tamrel::startup
