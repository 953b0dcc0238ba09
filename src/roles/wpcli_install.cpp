#include "roles/wpcli_install.hpp"

#include "core/download/download_verified.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "roles/install_deadlines.hpp"
#include "roles/tool_settings.hpp"

namespace tamrel::roles {

namespace {

exec::CheckedRun wpCliVersion(const InstallLimits& limits, std::stop_token stop) {
    return exec::runChecked({wpCliPath, "--version", "--allow-root"},
                            {.deadline = toolDeadline(limits), .stop = stop});
}

}  // namespace

void installWPCLI(const Config& cfg, std::stop_token stop) {
    if (fs::fileExists(wpCliPath)) {
        exec::CheckedRun present = wpCliVersion(toolSettings().install, stop);
        if (present.ok() && !present.output().empty()) return;
    }
    logInfo("installing wp-cli globally");
    if (toolSettings().tools.wpCliSha256.empty()) {
        logWarn("wp-cli not installed: no digest configured", {{"setting", "WPCLI_SHA256"}});
        return;
    }
    if (auto downloaded = downloadVerified(
            toolSettings().tools.wpCliUrl, wpCliPath, toolSettings().tools.wpCliSha256, 0755,
            {.deadline = toolDeadline(toolSettings().install), .stop = stop});
        !downloaded) {
        logError("failed to download wp-cli", {{"error", downloaded.error()}});
        return;
    }
    exec::CheckedRun version = wpCliVersion(toolSettings().install, stop);
    if (!version.ok()) {
        logError("wp-cli installed but version check failed", {{"error", version.error()}});
        return;
    }
    logInfo("wp-cli installed globally", {{"path", wpCliPath}, {"version", version.output()}});
}

}  // namespace tamrel::roles
