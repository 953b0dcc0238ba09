/*
 * Writes one vhost, lets nginx test the configuration with it and puts the old bytes back on a
 * refusal, so a caller has something to reload only when the result is ok.
 */
#include "startup/tested_vhost_write.hpp"

#include "core/nginx/nginx_control.hpp"
#include "startup/vhost_files.hpp"

namespace tamrel::startup {

TestedVhostWrite writeVhostTested(const std::string& path, std::string original,
                                  std::string_view updated) {
    auto written = rewriteVhost(path, std::move(original), updated);
    if (!written) return {.writeError = written.error()};
    if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
        restoreVhosts({*written});
        return {.refused = std::string(tested.said())};
    }
    return {};
}

}  // namespace tamrel::startup
