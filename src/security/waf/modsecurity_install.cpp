/*
 * Brings ModSecurity and its rule set onto the machine when the settings file is missing, then
 * sets up the configuration. Both package runs share the caller's stop token but have their own
 * time limit, so a call can wait about 20 minutes in all.
 */
#include "security/waf/modsecurity_install.hpp"

#include <sys/stat.h>

#include <chrono>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "core/text/first_lines.hpp"
#include "security/waf/modsecurity_setup.hpp"
#include "security/waf/waf_paths.hpp"

namespace tamrel::security::waf {

namespace {

using namespace std::chrono_literals;

// Bounds for a package manager that hangs (a held lock, a mirror that stops answering) while the
// panel's request still waits.
constexpr auto aptUpdateBound = 5min;
constexpr auto aptInstallBound = 15min;

// The deadline counts from this call, so the options must be built right before each run and not
// reused.
exec::RunOptions aptOptions(std::stop_token stop, std::chrono::minutes bound,
                            exec::Capture capture) {
    // Keeps package scripts from asking questions nobody could answer here.
    return {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
            .capture = capture,
            .deadline = std::chrono::steady_clock::now() + bound,
            .stop = std::move(stop)};
}

}  // namespace

Result<void> ensureModSecurity(std::stop_token stop) {
    struct stat st {};
    // Any stat failure counts as not installed; the file's details are not used.
    if (::stat(modsecuritySettingsFile(), &st) != 0) {
        logInfo("waf: installing libnginx-mod-http-modsecurity + modsecurity-crs");
        // A failed index update is not reported: the install that follows decides.
        exec::runChecked({"apt-get", "update", "-qq"},
                         aptOptions(stop, aptUpdateBound, exec::Capture::none));
        // Output is captured here, unlike for the update, because its first five lines go into the
        // error text.
        exec::CheckedRun install = exec::runChecked(
            {"apt-get", "install", "-y", "-qq", "libnginx-mod-http-modsecurity", "modsecurity-crs"},
            aptOptions(stop, aptInstallBound, exec::Capture::combined));
        if (!install.ok()) {
            const Error& why = *install.failure;
            return std::unexpected(
                Error::wrapping(fmt::format("apt install modsecurity: {}: {}", why.text(),
                                            text::firstLines(install.result.out, 5)),
                                why));
        }
    }
    // Also runs when the package was already there, so each successful call passes through the
    // setup.
    SetupModSecurityConfig();
    return {};
}

}  // namespace tamrel::security::waf
