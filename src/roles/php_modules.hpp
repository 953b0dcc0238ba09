#pragma once

#include "roles/tool_settings.hpp"

namespace tamrel::roles {

// Enables the modules sites expect (pdo, mysqli, mbstring, …) for each PHP branch of 8.1 to 8.4
// whose command-line configuration exists, in that order; outcomes are not judged.
void enableAllPHPModules(const InstallLimits& limits);

}  // namespace tamrel::roles
