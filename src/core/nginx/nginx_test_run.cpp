/*
 * Runs nginx's own configuration test, after making missing log directories for its own
 * configuration but not for a main file passed in.
 */
#include "core/nginx/nginx_test_run.hpp"

#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/vhost_log_dirs.hpp"

namespace tamrel::nginx {

exec::CheckedRun test() {
    const std::string stockDir = sitesEnabledDir();
    // The span borrows this local string, which outlives the call.
    return test({&stockDir, 1});
}

exec::CheckedRun test(std::span<const std::string> vhostDirs) {
    ensureVhostLogDirs(vhostDirs);
    return exec::runChecked({"nginx", "-t"}, {.capture = exec::Capture::combined});
}

exec::CheckedRun testWith(const std::string& mainConf) {
    return exec::runChecked({"nginx", "-t", "-c", mainConf}, {.capture = exec::Capture::combined});
}

}  // namespace tamrel::nginx
