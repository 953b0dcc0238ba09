/*
 * Installs nginx's headers-more package and writes one drop-in that hides the Server banner. The
 * steps run in a fixed order: package, drop-in, nginx's test, reload. A failed install, write or
 * test ends the run with a warning, and a drop-in that nginx refuses is deleted again.
 */
#include "startup/nginx_server_header.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::startup {

namespace {

using namespace std::chrono_literals;

// A held dpkg lock or an unreachable mirror must not keep the agent from serving.
exec::CheckedRun installHeadersMore() {
    // The deadline covers the wait for the lock too: when apt waits the full 120 s for dpkg's
    // lock, 60 of the 180 s are left to download and install.
    return exec::runChecked(
        {"apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", headersMorePackage},
        {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
         .capture = exec::Capture::combined,
         .deadline = std::chrono::steady_clock::now() + 180s});
}

}  // namespace

void ensureNginxServerHeaderHidden() {
    std::error_code ec;
    if (!std::filesystem::exists(nginx::configDir(), ec)) return;
    if (!host::isDpkgInstalled(headersMorePackage)) {
        if (exec::CheckedRun installed = installHeadersMore(); !installed.ok()) {
            logWarn("ensureNginxServerHeaderHidden: headers-more install failed",
                    {{"error", *installed.failure}, {"output", installed.said()}});
            return;
        }
    }
    // An existing drop-in is kept whatever it holds, so local edits survive. It also means that
    // nothing stood here before the write below, which is why deleting the file is a full undo.
    if (fs::fileExists(nginx::serverHeaderConf())) return;
    if (auto written =
            fs::writeFile(nginx::serverHeaderConf(), serverHeaderDropInText, {.mode = 0644});
        !written) {
        logWarn("ensureNginxServerHeaderHidden: write failed", {{"error", written.error()}});
        return;
    }
    if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
        logWarn("ensureNginxServerHeaderHidden: nginx -t failed, reverting",
                {{"output", tested.said()}});
        ::unlink(nginx::serverHeaderConf());
        return;
    }
    (void)systemd::reload("nginx");
    logInfo("ensureNginxServerHeaderHidden: Server banner cleared globally");
}

}  // namespace tamrel::startup
