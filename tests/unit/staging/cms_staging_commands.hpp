#pragma once

#include <string>
#include <vector>

#include "core/exec/recording_runner.hpp"
#include "support/customer_commands.hpp"

namespace tamrel::test {

// The recorded calls as a CMS staging route means them, in order: a customer's command as it
// runs after its confining wrapper, wp-cli as "wp" whichever PHP runs it, an account option
// file as "--defaults-file=…"; the server queries the grant checks make, nginx's version probes
// and systemd's calls are left out.
inline std::vector<std::vector<std::string>> cmsCommands(const exec::RecordingRunner& recorder) {
    std::vector<std::vector<std::string>> out;
    for (const std::vector<std::string>& call : recorder.calls()) {
        if (call.empty() || call[0] == "systemctl" ||
            (call[0] == "nginx" && call.size() == 2 && (call[1] == "-V" || call[1] == "-v")))
            continue;
        if (call.size() > 1 && call[0] == "mysql" && call[1] == "-N") continue;
        std::vector<std::string> command = call;
        if (call[0] == "systemd-run") {
            auto env = std::find(call.begin(), call.end(), "/usr/bin/env");
            command.assign(env == call.end() ? call.end() : env + 3, call.end());
            if (command.size() > 1 && command[1] == "/usr/local/bin/wp") {
                command.erase(command.begin());
                command[0] = "wp";
            }
        }
        for (std::string& arg : command) {
            if (arg.starts_with("--defaults-file=")) arg = "--defaults-file=…";
        }
        out.push_back(std::move(command));
    }
    return out;
}

// A database name as a grant statement writes it, "_" escaped.
inline std::string grantedName(std::string name) {
    for (size_t at = name.find('_'); at != std::string::npos; at = name.find('_', at + 2)) {
        name.insert(at, 1, '\\');
    }
    return name;
}

// A run that exited with `exitCode` after writing `out` and `err`.
inline exec::RunResult exitedSaying(int exitCode, std::string out, std::string err = {}) {
    return exec::RunResult{.exitCode = exitCode, .out = std::move(out), .err = std::move(err)};
}

}  // namespace tamrel::test
