#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// True when systemd runs as the init system ("/run/systemd/system" exists).
bool systemdRunning();

// Runs systemctl with `args`, its output and error captured together. A failure reads
// "<why> (<trimmed output>)", such as "exit status 1 (Unit x.slice not found.)", and keeps the
// run's error as its cause.
Result<void> systemctl(const std::vector<std::string>& args);

}  // namespace tamrel
