/*
 * Restarts a customer's own PHP-FPM master in a fixed order: pool file present, configuration
 * test, restart, state query. The first failing step ends the sequence with its refusal, so a
 * failed test leaves the running master untouched.
 */
#include "runtimes/phpfpm/own_fpm_restart.hpp"

#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

Outcome<bool> restartOwnFPM(const OwnFPMRestartRequest& request, std::stop_token stop) {
    const std::string& user = request.user;
    if (!fs::fileExists(request.poolFile)) {
        return refuse(404, "no_pool", "Kein eigener PHP-Pool für diese Website");
    }
    if (auto tested = testOwnFPMConfig(user, request.phpVersion); !tested) {
        logError("customer fpm config test failed", {{"user", user}, {"error", tested.error()}});
        return refuse(422, "config_test_failed", tested.error().text());
    }
    std::string unit = customerFPMUnit(user);
    exec::CheckedRun restarted = systemd::restart(unit, {.stop = stop});
    if (!restarted.ok()) {
        logError("failed to restart customer fpm",
                 {{"unit", unit}, {"error", *restarted.failure}, {"output", restarted.said()}});
        return refuse(500, "restart_failed", std::string(restarted.said()));
    }
    // A restart that systemctl accepted may still leave the unit inactive. That is returned as a
    // plain false, not as a refusal, so callers must look at the value.
    bool active = systemd::isActive(unit, {.stop = stop});
    logInfo("customer fpm restarted", {{"unit", unit}, {"active", active}});
    return active;
}

}  // namespace tamrel::runtimes
