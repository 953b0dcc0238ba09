#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::runtimes {

// A command built but not started: the caller picks the capture and runs it with exec::run.
struct PreparedCommand {
    std::vector<std::string> argv;
    exec::RunOptions options;
};

// The command that runs podman with `args` as the customer, under the customer's own systemd
// user instance: runuser -u USER -- env HOME=<home> XDG_RUNTIME_DIR=/run/user/<uid> podman ARGS,
// in "/tmp", with the customer environment (none of the agent's configuration variables), killed
// when `stop` is requested. Fails with "lookup user <user>: <why>".
Result<PreparedCommand> podmanCmd(std::stop_token stop, const std::string& user,
                                  const std::vector<std::string>& args);

// Prepares the customer for rootless containers: subordinate id ranges, lingering, and a wait of
// up to 5 s for the runtime directory "/run/user/<uid>". Stops at the first failure: "lookup user
// <user>: <why>", "subid: <why>", "enable-linger: <why>: <output>", "timed out waiting for
// /run/user/<uid>"; the steps already done stay.
Result<void> ensureContainerUser(const std::string& user);

// Removes the customer's containers (when podman is installed) and ends its lingering. Does
// nothing for an unknown user; never fails, so deleting a user never fails because of containers.
void cleanupContainerUser(const std::string& user);

// The seccomp profile for containers: the first existing of
// "/usr/share/containers/seccomp.json" and "/etc/containers/seccomp.json", or "".
std::string defaultSeccompProfile();

}  // namespace tamrel::runtimes
