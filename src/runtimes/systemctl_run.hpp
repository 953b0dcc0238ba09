#pragma once

#include <string>
#include <vector>

#include "core/exec/run_captured.hpp"

namespace tamrel {

// One systemctl call whose output a caller reports or reads, apart from why it failed.
using SystemctlResult = CapturedRun;

SystemctlResult runSystemctl(const std::vector<std::string>& args);

// True when "systemctl is-active <unit>" prints exactly "active".
bool unitIsActive(const std::string& unit);

}  // namespace tamrel
