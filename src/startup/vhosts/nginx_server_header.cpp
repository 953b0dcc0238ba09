/*
 * Removes nginx's Server header in two steps whose order matters: first the package with the
 * headers-more module, then the drop-in that uses the module's directive. A host without an nginx
 * configuration directory is left alone, and a failed install ends the step before anything is
 * written. The drop-in goes through nginx::applyFileEdits, and its refusals are logged according
 * to the step that failed.
 */
#include "startup/vhosts/nginx_server_header.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/file_exists.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::startup {

namespace {

using namespace std::chrono_literals;

// A held dpkg lock or an unreachable mirror must not keep the agent from serving.
exec::CheckedRun installHeadersMore() {
    // The 180 s cover the whole run, the wait for the lock included: a lock released after 100 s
    // leaves 80 s for download and install. The noninteractive frontend keeps debconf from waiting
    // for answers.
    return exec::runChecked(
        {"apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", headersMorePackage},
        {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
         .capture = exec::Capture::combined,
         .deadline = std::chrono::steady_clock::now() + 180s});
}

}  // namespace

void ensureNginxServerHeaderHidden() {
    std::error_code ec;
    // With the error_code overload a failing lookup does not throw and counts as absent.
    if (!std::filesystem::exists(nginx::configDir(), ec)) return;
    if (!host::isDpkgInstalled(headersMorePackage)) {
        if (exec::CheckedRun installed = installHeadersMore(); !installed.ok()) {
            logWarn("ensureNginxServerHeaderHidden: headers-more install failed",
                    {{"error", *installed.failure}, {"output", installed.said()}});
            return;
        }
    }
    // Looked at only after the package, so a host that kept the drop-in but lost the module gets
    // the module back.
    if (fs::fileExists(nginx::serverHeaderConf())) return;
    auto writeFailed = [](const std::string&, const Error& error) {
        logWarn("ensureNginxServerHeaderHidden: write failed", {{"error", error}});
    };
    auto applied = nginx::applyFileEdits(
        {{.path = nginx::serverHeaderConf(), .text = std::string(serverHeaderDropInText)}},
        writeFailed);
    if (!applied) {
        if (applied.error().step != ServiceRefusal::Step::check) {
            writeFailed(nginx::serverHeaderConf(), applied.error().error);
            return;
        }
        logWarn("ensureNginxServerHeaderHidden: nginx -t failed, reverting",
                {{"output", applied.error().said}});
        return;
    }
    if (applied->written.empty()) return;
    logInfo("ensureNginxServerHeaderHidden: Server banner cleared globally");
}

}  // namespace tamrel::startup
