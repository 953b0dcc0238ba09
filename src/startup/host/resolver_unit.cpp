/*
 * Masks one systemd unit, but only once it has failed.
 */
#include "startup/host/resolver_unit.hpp"

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::startup {

void ensureUnboundResolvconfSuppressed() {
    if (!systemd::systemdRunning()) return;
    constexpr const char* unit = "unbound-resolvconf.service";
    // Resetting the failed state makes later starts return here, so the masking is not repeated.
    if (!systemd::isFailed(unit)) return;
    (void)systemd::mask(unit);
    (void)systemd::resetFailed(unit);
    logInfo("hardening: masked stuck-failing unbound-resolvconf.service");
}

}  // namespace tamrel::startup
