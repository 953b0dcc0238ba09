#pragma once

#include <chrono>
#include <string>

namespace tamrel::text {

// A duration the way the agent's messages write it: "20m0s", "1h0m0s", "1.5s", "250ms", "0s".
std::string goDuration(std::chrono::milliseconds duration);

}  // namespace tamrel::text
