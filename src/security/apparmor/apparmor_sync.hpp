#pragma once

#include <string>

#include "core/config/config.hpp"

namespace tamrel::security::apparmor {

// Start-up step: brings every customer's profile file and the kernel in line with the customers
// under WEB_ROOT and the persisted mode. A profile whose text is right and which the kernel has
// loaded is neither written nor reloaded. Every outcome is logged; nothing fails the caller.
void ensureAppArmorProfiles(const Config& cfg);

}  // namespace tamrel::security::apparmor
