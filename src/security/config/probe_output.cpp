#include "security/config/probe_output.hpp"

#include <chrono>

#include "core/exec/checked_run.hpp"

namespace tamrel::security {

namespace {

// nginx -T of a host with thousands of vhosts and a MariaDB query under load both end well
// inside this; only a tool that hangs reaches it.
constexpr auto probeTimeout = std::chrono::minutes(2);

}  // namespace

std::string probeOutput(std::vector<std::string> argv, std::stop_token stop) {
    return exec::runChecked(std::move(argv),
                            {.deadline = std::chrono::steady_clock::now() + probeTimeout,
                             .stop = std::move(stop)})
        .outputOrWarn();
}

}  // namespace tamrel::security
