/*
 * Installs wp-cli and checks that it runs. The same version command serves twice: before the
 * download it decides whether anything is to be done, and afterwards it confirms the new file.
 * Each failure is logged and ends the run, and the caller gets no result.
 */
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
    // wp-cli refuses to run as root without `--allow-root`.
    return exec::runChecked({wpCliPath, "--version", "--allow-root"},
                            {.deadline = toolDeadline(limits), .stop = stop});
}

}  // namespace

void installWPCLI(const ToolSources& tools, const InstallLimits& limits, std::stop_token stop) {
    if (fs::fileExists(wpCliPath)) {
        exec::CheckedRun present = wpCliVersion(limits, stop);
        // A wp that exits with an error or prints nothing counts as absent, so the download below
        // replaces it.
        if (present.ok() && !present.output().empty()) return;
    }
    logInfo("installing wp-cli globally");
    // Tested only after the check above, so a host with a working wp gets no warning about the
    // missing digest.
    if (tools.wpCliSha256.empty()) {
        logWarn("wp-cli not installed: no digest configured", {{"setting", "WPCLI_SHA256"}});
        return;
    }
    if (auto downloaded = downloadVerified(tools.wpCliUrl, wpCliPath, tools.wpCliSha256, 0755,
                                           {.deadline = toolDeadline(limits), .stop = stop});
        !downloaded) {
        logError("failed to download wp-cli", {{"error", downloaded.error()}});
        return;
    }
    exec::CheckedRun version = wpCliVersion(limits, stop);
    if (!version.ok()) {
        logError("wp-cli installed but version check failed", {{"error", version.error()}});
        return;
    }
    logInfo("wp-cli installed globally", {{"path", wpCliPath}, {"version", version.output()}});
}

void installWPCLI(const Config&, std::stop_token stop) {
    installWPCLI(toolSettings().tools, toolSettings().install, stop);
}

}  // namespace tamrel::roles
