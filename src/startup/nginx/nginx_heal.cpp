/*
 * Brings a stopped nginx back, but only after its configuration has been tested; each outcome
 * other than an already running nginx is logged.
 */
#include "startup/nginx/nginx_heal.hpp"

#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::startup {

void healNginxIfDown() {
    if (systemd::isActiveOrReloading("nginx")) return;
    // Testing first means a refused configuration is reported with nginx's own output and no start
    // is attempted.
    if (auto tested = nginx::takeUp({}); !tested) {
        logError("hardening: nginx is down and config still invalid — manual fix needed",
                 {{"nginx_t", tested.error().said}});
        return;
    }
    if (exec::CheckedRun started = systemd::start("nginx"); !started.ok()) {
        logError("hardening: nginx start failed",
                 {{"error", *started.failure}, {"output", started.said()}});
        return;
    }
    logWarn("hardening: nginx was down but config is valid — started it (panel recovered)");
}

}  // namespace tamrel::startup
