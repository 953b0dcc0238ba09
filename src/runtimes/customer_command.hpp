#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::runtimes {

// Where and how a command of a customer runs.
struct CustomerCommand {
    std::string user;
    // The directory the command starts in; entered as the customer, so a directory the customer
    // cannot reach stays out of reach whatever the path names.
    std::string workDir;
    // The whole environment (customerEnvironment() with additions).
    std::vector<std::string> env;
    std::chrono::steady_clock::time_point deadline;
    std::stop_token stop;
};

// Runs `argv` as the customer ("runuser -u <user> -- env -C <workDir> <argv…>") with output and
// error captured together. At the deadline or the stop the command and every process it started
// are ended. An error means runuser could not be started.
Result<exec::RunResult> runAsCustomer(const CustomerCommand& command,
                                      const std::vector<std::string>& argv);

}  // namespace tamrel::runtimes
