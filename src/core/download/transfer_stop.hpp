#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

namespace tamrel {

// When a transfer gives up before it is complete: at `deadline`, or once `stop` is requested (the
// panel hung up on the request the transfer serves). Unset: the transfer runs to its end.
struct TransferStop {
    std::optional<std::chrono::steady_clock::time_point> deadline{};
    std::stop_token stop{};
};

}  // namespace tamrel
