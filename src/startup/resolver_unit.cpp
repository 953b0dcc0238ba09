#include "startup/resolver_unit.hpp"

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::startup {

void ensureUnboundResolvconfSuppressed() {
    if (!systemd::systemdRunning()) return;
    constexpr const char* unit = "unbound-resolvconf.service";
    // is-failed exits non-zero for a unit that is not failed; only its answer counts.
    exec::CheckedRun state = exec::runChecked({"systemctl", "is-failed", unit});
    if (text::trimSpace(state.result.out) != "failed") return;
    (void)exec::runChecked({"systemctl", "mask", unit});
    (void)systemd::resetFailed(unit);
    logInfo("hardening: masked stuck-failing unbound-resolvconf.service");
}

}  // namespace tamrel::startup
