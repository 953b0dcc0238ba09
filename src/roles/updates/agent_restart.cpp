/*
 * Restarts the agent's unit and reports a failure only if the caller asked for that; the caller
 * gets no result either way.
 */
#include "roles/updates/agent_restart.hpp"

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::roles {

void restartAgent(RestartFailure failure, std::string_view unit) {
    auto restarted = systemd::restart(unit);
    if (failure == RestartFailure::logged && !restarted.ok()) {
        logError("agent restart after update failed", {{"error", restarted.error()}});
    }
}

}  // namespace tamrel::roles
