#pragma once

#include <string>

#include "core/config/config.hpp"

namespace tamrel::security::apparmor {

// The PHP version (major.minor) of the customer's shared pool: the version directory of the
// first php::customerPoolGlob(user) match in name order; empty when there is none (also for a
// customer whose pool moved to its own PHP-FPM master).
std::string detectPHPVersionForUser(const std::string& user);

// Start-up step: brings every customer's profile file and the kernel in line with the customers
// under WEB_ROOT and the persisted mode. A profile whose text is right and which the kernel has
// loaded is neither written nor reloaded. Every outcome is logged; nothing fails the caller.
void ensureAppArmorProfiles(const Config& cfg);

}  // namespace tamrel::security::apparmor
