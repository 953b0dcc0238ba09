#pragma once

#include "core/error/error.hpp"

namespace tamrel::security {

// Enables and starts, or disables and stops, unattended-upgrades. Failure (logged):
// "systemctl: <why>: <what systemctl said>".
Result<void> switchUnattendedUpgrades(bool enabled);

}  // namespace tamrel::security
