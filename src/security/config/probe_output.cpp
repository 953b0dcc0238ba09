#include "security/config/probe_output.hpp"

#include <chrono>
#include <span>

#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::security {

namespace {

// nginx -T of a host with thousands of vhosts and a MariaDB query under load both end well
// inside this; only a tool that hangs reaches it.
constexpr auto probeTimeout = std::chrono::minutes(2);

}  // namespace

std::string probeOutput(std::vector<std::string> argv, std::stop_token stop) {
    exec::CheckedRun run = exec::runChecked(
        argv,
        {.deadline = std::chrono::steady_clock::now() + probeTimeout, .stop = std::move(stop)});
    if (!run.ok()) {
        std::span<const std::string> args(argv.begin() + 1, argv.end());
        logWarn("command failed", {{"command", argv.front()},
                                   {"args", fmt::format("{}", fmt::join(args, " "))},
                                   {"error", *run.failure},
                                   {"stderr", run.said()}});
        return {};
    }
    return std::string(run.output());
}

}  // namespace tamrel::security
