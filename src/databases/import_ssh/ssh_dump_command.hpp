#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::databases {

// How the agent reaches a source server's database over SSH. The names in it have passed their
// patterns: the database name holds no quote, and neither user nor host begins with a hyphen.
struct SSHDumpPlan {
    std::string dbName;
    std::string user;
    std::string host;
    int port = 22;
    std::string knownHostsPath;
    // The private key file to log in with; unset: a password through sshpass.
    std::optional<std::string> keyPath;
};

// The requested SSH port when it lies in 1 to 65535, else 22.
int sshPortOrDefault(std::int64_t requested);

// What the source host runs: "mysqldump --single-transaction --routines --triggers '<db>'".
std::string remoteDumpCommand(std::string_view dbName);

// The SSH side of the import: ssh with the key file, or "sshpass -e ssh …" (the password then
// travels in the environment variable SSHPASS, never as an argument). Either way the source's
// key is recorded in the agent's known-hosts file on first contact and a changed one refused.
std::vector<std::string> sshDumpArgv(const SSHDumpPlan& plan);

}  // namespace tamrel::databases
