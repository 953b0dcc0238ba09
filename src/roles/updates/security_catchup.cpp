/*
 * Runs one upgrade pass in the background after a delay, so that updates need not wait for the
 * next periodic run. The steps go from index refresh to upgrade to configuring packages, and the
 * stop token reaches both the wait and each command.
 */
#include "roles/updates/security_catchup.hpp"

#include "core/background/background_threads.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "roles/updates/auto_update_snippets.hpp"

namespace tamrel::roles {

namespace {

void warnCatchUpStep(std::string_view msg, const exec::CheckedRun& run) {
    logWarn(msg, {{"error", run.error()}, {"output", run.said()}});
}

// Each step stops with the agent, so a shutdown never waits for a long package run.
void runSecurityCatchUp(std::stop_token stop) {
    // A failed refresh is only logged; the upgrade then works with the index already on disk.
    auto update = exec::runChecked({"apt-get", "update", "-qq"},
                                   {.capture = exec::Capture::combined, .stop = stop});
    if (!update.ok()) warnCatchUpStep("security catch-up: apt-get update failed", update);

    // Keeps debconf from asking questions that nobody is there to answer.
    const exec::RunOptions noninteractive{
        .env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
        .capture = exec::Capture::combined,
        .stop = stop};
    auto upgrade = exec::runChecked({"unattended-upgrade"}, noninteractive);
    if (!upgrade.ok()) warnCatchUpStep("security catch-up: unattended-upgrade failed", upgrade);

    // Runs even when the upgrade failed, to finish packages left unpacked but not configured. The
    // closing log line depends on this step alone, so it can follow earlier warnings.
    auto configure = exec::runChecked({"dpkg", "--configure", "-a"}, noninteractive);
    if (!configure.ok()) {
        warnCatchUpStep("security catch-up: dpkg --configure -a failed", configure);
        return;
    }
    logInfo("security catch-up: completed");
}

}  // namespace

void triggerSecurityCatchUp(std::chrono::milliseconds delay) {
    if (autoUpdateSwitchOff("TAMREL_SECURITY_CATCHUP")) return;
    // The delay is captured by value because the thread outlives this call.
    background::start("security-catch-up", [delay](std::stop_token stop) {
        if (!background::pause(stop, delay)) return;
        runSecurityCatchUp(stop);
    });
    logInfo("security catch-up scheduled (background, 90s delay)");
}

}  // namespace tamrel::roles
