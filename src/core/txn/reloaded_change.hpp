#pragma once

#include <functional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

// The course of a service whose one check judges a change and whose systemd unit, named by
// `plan.service`, takes it up by a reload: under the plan's lock and captures, `change`, `check`,
// then the reload. A refusal puts the captures back; after a failed reload the unit is reloaded
// again, so it runs the files that worked. Texts name the service and `label`:
// "<service> <label>: mutate failed: <error>", "<service> <label>: validation failed (rolled
// back): <what the check said>", "<service> <label>: reload failed (rolled back): <what systemctl
// said>". A change that holds logs `appliedMessage` with its label.
Result<void> applyReloadedChange(ServiceSpec plan, ServiceStep check, std::string_view label,
                                 std::string_view appliedMessage,
                                 const std::function<Result<void>()>& change);

}  // namespace tamrel
