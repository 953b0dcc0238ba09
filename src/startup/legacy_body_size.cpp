/*
 * Rewrites one directive across the enabled vhosts, then tests and reloads nginx once for all of
 * them. A file that cannot be read or written is passed over, and the number of files written
 * decides whether nginx is touched at all.
 */
#include "startup/legacy_body_size.hpp"

#include <string>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/nginx_file_edits.hpp"
#include "startup/vhost_files.hpp"

namespace tamrel::startup {

namespace {

// (?m) lets ^ match at each line start, so a directive behind a "#" does not match. Group 1 keeps
// the indentation, name and spacing.
const patterns::FixedPattern legacyBodySize(R"((?m)^(\s*client_max_body_size\s+)512m\s*;)");

}  // namespace

void bumpLegacyNginxBodySize() {
    size_t raised = 0;
    for (const std::string& path : vhostFiles(nginx::sitesEnabledDir())) {
        auto text = fs::readFile(path);
        if (!text) continue;
        std::string updated = *text;
        // RE2 takes one digit after the backslash, so this is group 1 followed by "2048m;". Zero
        // replacements means the file needs no write.
        if (RE2::GlobalReplace(&updated, legacyBodySize, "\\12048m;") == 0) continue;
        if (auto written = writeNginxFile(path, updated); !written) {
            logWarn("bumpLegacyNginxBodySize: write failed",
                    {{"path", path}, {"error", written.error()}});
            continue;
        }
        ++raised;
    }
    if (raised == 0) return;
    if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
        logWarn("bumpLegacyNginxBodySize: nginx -t failed, reload skipped",
                {{"error", *tested.failure}, {"output", tested.said()}});
        return;
    }
    if (exec::CheckedRun reloaded = systemd::reload("nginx"); !reloaded.ok()) {
        logWarn("bumpLegacyNginxBodySize: nginx reload failed",
                {{"error", *reloaded.failure}, {"output", reloaded.said()}});
        return;
    }
    logInfo("bumpLegacyNginxBodySize: raised client_max_body_size on legacy vhosts",
            {{"vhosts", raised}, {"new", "2048m"}});
}

}  // namespace tamrel::startup
