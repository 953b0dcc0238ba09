#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::exec {

// Who runs a customer's command, and where.
struct CustomerCommand {
    // The account the command runs as; root is refused.
    std::string user;
    // The directory the command starts in, entered with the customer's own rights, so a link to
    // another customer's tree meets that tree's permissions, not root's. Empty: the home.
    std::string workDir{};
    // "NAME=value" entries added to the customer's environment, each replacing an inherited one.
    std::vector<std::string> env{};
    // Processes the command leaves behind (a container's monitor that podman detaches) stay
    // alive when it ends; by default they die with it.
    bool keepDetached = false;
};

// Runs `argv` as a customer: the one way the agent starts anything a customer controls (its
// scripts, its dependencies' install hooks, tools working on its files).
//
// The command runs in a transient scope of its own ("tamrel-cmd-<hex>.scope") inside the
// customer's slice, started through systemd-run, so the slice's limits hold for it and the
// scope holds everything it starts, whatever process group or session that joins. It gets the
// open-file limit of an ordinary service (1024), not the agent's, the
// account's user, group and supplementary groups, customerEnvironment() with the account's HOME,
// USER and LOGNAME plus `command.env`, and starts in `command.workDir`.
//
// `options` serve as for run(), except that their `env` and `workDir` are replaced. At the
// deadline or the stop the command's process group ends as run() ends it; once the command has
// ended, however it ended, every process still in its scope is killed, unless keepDetached.
// Fails with "lookup user <user>: <why>", "run as customer: root refused" or run()'s start error.
Result<RunResult> runAsCustomer(const CustomerCommand& command,
                                const std::vector<std::string>& argv, RunOptions options = {});

}  // namespace tamrel::exec
