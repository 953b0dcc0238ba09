/*
 * Builds the argument list for ssh, and inside it the one string that the source's shell will run.
 */
#include "databases/import_ssh/ssh_dump_command.hpp"

#include <fmt/format.h>

namespace tamrel::databases {

int sshPortOrDefault(std::int64_t requested) {
    // The range is checked before the narrowing cast; 0 or 70000 gives 22.
    return requested >= 1 && requested <= 65535 ? static_cast<int>(requested) : 22;
}

std::string remoteDumpCommand(std::string_view dbName) {
    // The quotes are for the remote shell and hold only because the name contains none.
    return fmt::format("mysqldump --single-transaction --routines --triggers '{}'", dbName);
}

std::vector<std::string> sshDumpArgv(const SSHDumpPlan& plan) {
    std::vector<std::string> argv;
    if (plan.keyPath) {
        argv = {"ssh", "-i", *plan.keyPath};
    } else {
        argv = {"sshpass", "-e", "ssh"};
    }
    // The remote command must come last: ssh takes what follows the destination as the command.
    argv.insert(argv.end(),
                {"-p", std::to_string(plan.port), "-o", "StrictHostKeyChecking=accept-new", "-o",
                 "UserKnownHostsFile=" + plan.knownHostsPath,
                 fmt::format("{}@{}", plan.user, plan.host), remoteDumpCommand(plan.dbName)});
    return argv;
}

}  // namespace tamrel::databases
