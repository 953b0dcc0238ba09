/*
 * Writes the fixed log format text to nginx's snippet path, readable by all, and logs the outcome,
 * since callers get no result to test.
 */
#include "roles/nginx_traffic_log.hpp"

#include <string>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::roles {

void configureNginxTrafficLog() {
    const std::string path(nginx::trafficLogConf());
    if (auto written = fs::writeFile(path, nginxTrafficLogText, {.mode = 0644}); !written) {
        logWarn("failed to write nginx log format snippet", {{"error", written.error()}});
        return;
    }
    logInfo("nginx traffic log format configured", {{"path", path}});
}

}  // namespace tamrel::roles
