#pragma once

#include "core/config/config.hpp"

namespace tamrel {

// The start-up tasks, one after the other in their fixed order; each logs its own failures.
void runStartupTasks(const Config& cfg);

// The tasks that go on in the background while the agent serves; never waited for.
void startBackgroundTasks(const Config& cfg);

}  // namespace tamrel
