#pragma once

#include <string_view>

#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

// Whether a failed restart is reported: after an update it is, after a bind-mode change it is
// neither checked nor logged.
enum class RestartFailure { logged, ignored };

// Restarts the agent's service with "systemctl restart <unit>"; with RestartFailure::logged a
// failure is logged at error as "agent restart after update failed". The restart ends this
// process, so a route starts it on a background task once its answer is written, and the
// graceful shutdown lets that answer complete.
void restartAgent(RestartFailure failure, std::string_view unit = agentServiceName);

}  // namespace tamrel::roles
