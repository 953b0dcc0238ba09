#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::runtimes {

// The name of a customer's container: "tamrel-<user>" for the primary one (role empty or
// "primary"), "tamrel-<user>-<role>" for another role.
std::string containerName(std::string_view user, std::string_view role);

// Runs podman with `args` as the customer (see podmanAsCustomer), capturing as `capture` says,
// until `stop` ends it. Fails only when the command cannot be prepared or started.
Result<exec::RunResult> runPodman(const TransferStop& stop, const std::string& user,
                                  const std::vector<std::string>& args, exec::Capture capture);

// What a failed podman run is answered with: its trimmed output, or why it failed when it said
// nothing.
std::string podmanFailure(const exec::RunResult& ran);

}  // namespace tamrel::runtimes
