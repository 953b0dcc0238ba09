#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "hostadmin/maintenance/command_rules.hpp"

namespace tamrel::hostadmin {

// How long a restricted command may run and how much of each output stream is kept; the rest is
// read and dropped. At the limit the command's whole process group is killed.
struct CommandLimits {
    std::chrono::seconds timeout{600};
    std::size_t outputLimit = std::size_t{1} << 20;
};

enum class PathRefusal {
    none,
    // chown, chmod or a plain wp reaching outside one managed customer's home, an owner other
    // than that customer, or an option these forms do not take.
    outsideCustomerHome,
};

struct CommandRun {
    CommandRefusal refusal = CommandRefusal::none;
    PathRefusal pathRefusal = PathRefusal::none;
    std::string stdoutText;
    std::string stderrText;
    // The exit status when the command ended by itself; -1 when it was killed, timed out or
    // never started.
    int exitCode = -1;
    // Why it failed ("exit status 3", "timed out", the start error); empty when it succeeded.
    std::string failure;
    bool ok() const { return exitCode == 0; }
    bool refused() const {
        return refusal != CommandRefusal::none || pathRefusal != PathRefusal::none;
    }
};

// What the command route answers about a run that was not refused.
struct CommandOutput {
    std::string stdoutText;
    std::string stderrText;
    int exitCode = -1;

    static constexpr auto fields() {
        using O = CommandOutput;
        return std::tuple{field("stdout", &O::stdoutText), field("stderr", &O::stderrText),
                          field("exit_code", &O::exitCode)};
    }
};

inline CommandOutput commandOutput(const CommandRun& run) {
    return {.stdoutText = run.stdoutText, .stderrText = run.stderrText, .exitCode = run.exitCode};
}

// Runs one restricted command line (checkCommandLine). Nothing runs as root that a customer
// controls:
// - "sudo -u <user> <cmd> …" runs the command as that user, who must be a managed customer
//   (invalidSudoTarget otherwise), never through sudo;
// - find takes only what reads names and attributes (checkCommandLine) and runs as the customer
//   whose home holds all its starting points, else as the agent;
// - wp runs as the customer whose home holds its --path=, in that directory;
// - chmod takes paths in one customer's home only, none of them a link, and runs as that
//   customer;
// - chown takes paths in one customer's home only and gives them to that customer, with its own
//   group or www-data as group, through the no-follow helpers (a link is refused, links below a
//   directory are left as they are).
// A failed run is logged ("run-command failed") with the password options of the line redacted.
CommandRun runRestrictedCommand(const Config& cfg, std::string_view line,
                                const CommandLimits& limits, std::stop_token stop);

}  // namespace tamrel::hostadmin
