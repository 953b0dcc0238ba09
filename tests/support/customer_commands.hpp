#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/exec/recording_runner.hpp"

namespace tamrel::test {

// The customer's commands among the recorded calls: what each runs after the wrapper that
// confines it ("… /usr/bin/env -C <dir>"). The scope sweeps after each are left out.
inline std::vector<std::vector<std::string>> customerCommands(
    const exec::RecordingRunner& recorder) {
    std::vector<std::vector<std::string>> commands;
    for (const auto& call : recorder.calls()) {
        if (call.empty() || call[0] != "systemd-run") continue;
        auto env = std::find(call.begin(), call.end(), "/usr/bin/env");
        commands.emplace_back(env == call.end() ? call.end() : env + 3, call.end());
    }
    return commands;
}

}  // namespace tamrel::test
