#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// Start-up step, after the site logs moved: the customers' saved nginx directives are checked
// again with today's rules (sites::setAsideRefusedDirectives). When a file was set aside, nginx
// is tested and, when it runs, reloaded; a failure is logged.
void recheckSavedCustomDirectives(const Config& cfg);

}  // namespace tamrel::startup
