/*
 * Holds the agent's version as one compile-time constant for its includers.
 */
#pragma once

#include <string_view>

namespace tamrel {

inline constexpr std::string_view agentVersion = "2026.09.14.01";

}  // namespace tamrel
