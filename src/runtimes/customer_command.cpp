#include "runtimes/customer_command.hpp"

namespace tamrel::runtimes {

Result<exec::RunResult> runAsCustomer(const CustomerCommand& command,
                                      const std::vector<std::string>& argv) {
    // The agent's own working directory stays where it is: had root entered the directory, the
    // customer's command would start inside a tree its own rights may not reach.
    std::vector<std::string> full{"runuser",      "-u", command.user,   "--",
                                  "/usr/bin/env", "-C", command.workDir};
    full.insert(full.end(), argv.begin(), argv.end());
    return exec::run(full, {.env = command.env,
                            .capture = exec::Capture::combined,
                            .deadline = command.deadline,
                            .stop = command.stop});
}

}  // namespace tamrel::runtimes
