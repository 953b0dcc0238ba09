#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/exec/checked_run.hpp"

namespace tamrel::postgres {

// How the agent reaches the local PostgreSQL cluster: a client program (psql, pg_dump,
// pg_dumpall) run through sudo as the operating-system user postgres, the cluster's superuser,
// whom the server admits through its local socket. The agent holds no PostgreSQL credentials.

// "sudo -u postgres <program> <args…>": the argument vector of every such run, also for the
// runners that feed or drain it themselves (a file as input, output into a file, a pipe).
std::vector<std::string> superuserArgv(std::string_view program,
                                       const std::vector<std::string>& args = {});

// Runs superuserArgv(program, args) through exec::runChecked with `options` as they are.
exec::CheckedRun runAsSuperuser(std::string_view program, const std::vector<std::string>& args,
                                const exec::RunOptions& options = {});

}  // namespace tamrel::postgres
