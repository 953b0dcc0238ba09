#include "sitetools/webconf/directive_takeover.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

void takeOverNginxDirectives(const NginxConfLock&, const std::vector<std::string>& names) {
    auto original = fs::readFile(nginx::mainConf());
    if (!original) return;
    TakenOver changed = commentOutStockDirectives(*original, names);
    if (changed.names.empty()) return;
    const std::string directives = fmt::format("{}", fmt::join(changed.names, ","));

    if (auto written = fs::writeFile(nginx::mainConf(), changed.text, {.mode = 0644}); !written) {
        logWarn("nginx directive takeover: failed to write tmp", {{"error", written.error()}});
        return;
    }
    if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
        if (auto restored = fs::writeFile(nginx::mainConf(), *original, {.mode = 0644});
            !restored) {
            logError("nginx directive takeover: could not put nginx.conf back",
                     {{"error", restored.error()}});
        }
        logWarn("nginx directive takeover: reverted after nginx -t failure",
                {{"directives", directives}, {"output", tested.said()}});
        return;
    }
    logInfo("nginx directive takeover: now managed by the panel", {{"directives", directives}});
}

}  // namespace tamrel::sitetools
