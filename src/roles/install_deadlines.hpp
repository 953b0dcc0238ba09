#pragma once

#include <chrono>

#include "roles/tool_settings.hpp"

namespace tamrel::roles {

// When one package command (apt-get, dpkg, phpenmod) started now is stopped and counts as failed.
inline std::chrono::steady_clock::time_point packageDeadline(const InstallLimits& limits) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(limits.packageSeconds);
}

// The same for one download or one installer run.
inline std::chrono::steady_clock::time_point toolDeadline(const InstallLimits& limits) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(limits.toolSeconds);
}

}  // namespace tamrel::roles
