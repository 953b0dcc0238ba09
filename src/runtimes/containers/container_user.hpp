#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::runtimes {

// Runs podman with `args` as the customer (exec::runAsCustomer) under the customer's own systemd
// user instance: HOME=<home>, XDG_RUNTIME_DIR=/run/user/<uid>, starting in the home. The
// containers it starts outlive the command. Fails with "lookup user <user>: <why>" or the
// runner's start error.
Result<exec::RunResult> podmanAsCustomer(const std::string& user,
                                         const std::vector<std::string>& args,
                                         exec::RunOptions options);

// Prepares the customer for rootless containers: subordinate id ranges, lingering, and a wait of
// up to 5 s for the runtime directory "/run/user/<uid>". Stops at the first failure: "lookup user
// <user>: <why>", "subid: <why>", "enable-linger: <why>: <output>", "timed out waiting for
// /run/user/<uid>"; the steps already done stay.
Result<void> ensureContainerUser(const std::string& user);

// Removes the customer's containers (when podman is installed) and ends its lingering. Does
// nothing for an unknown user; never fails, so deleting a user never fails because of containers.
void cleanupContainerUser(const std::string& user);

// The seccomp profile for containers: the first existing of
// "/usr/share/containers/seccomp.json" and host::containersSeccompPath, or "".
std::string defaultSeccompProfile();

}  // namespace tamrel::runtimes
