#pragma once

// What WordPress tests read back: the commands a customer ran under the recording runner,
// without the wrapper that confines them (for wp-cli only the arguments after its "--path="),
// and the files written.

#include <algorithm>
#include <string>
#include <vector>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress::test {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The commands run as a customer ("systemd-run … /usr/bin/env -C <dir> <command>"), in order;
// the scope sweeps after each are left out.
inline Calls customerCommands(const exec::RecordingRunner& recorder) {
    Calls commands;
    for (const Args& call : recorder.calls()) {
        if (call.empty() || call[0] != "systemd-run") continue;
        auto env = std::find(call.begin(), call.end(), "/usr/bin/env");
        commands.emplace_back(env == call.end() ? call.end() : env + 3, call.end());
    }
    return commands;
}

// A customer command as the test reads it: wp-cli's arguments after "--path=…" (the PHP binary
// that runs it differs by host), any other command whole.
inline Calls wpCommands(const exec::RecordingRunner& recorder) {
    Calls commands;
    for (Args command : customerCommands(recorder)) {
        auto path = std::ranges::find_if(
            command, [](const std::string& arg) { return arg.starts_with("--path="); });
        if (path != command.end()) command.erase(command.begin(), path + 1);
        commands.push_back(std::move(command));
    }
    return commands;
}

// What each customer command was given on standard input, in order.
inline std::vector<std::string> customerInputs(const exec::RecordingRunner& recorder) {
    std::vector<std::string> inputs;
    auto calls = recorder.calls();
    auto given = recorder.inputs();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i].empty() && calls[i][0] == "systemd-run") inputs.push_back(given[i]);
    }
    return inputs;
}

// An installation of "nobody", standing for the customer (an account every host has), at a path
// that need not exist: for steps that only run commands.
inline WPSite nobodysSite() {
    return {.dir = "/srv/none/nobody/public_html", .user = "nobody"};
}

inline exec::RunResult said(int exitCode, std::string out, std::string err = {}) {
    return exec::RunResult{.exitCode = exitCode, .out = std::move(out), .err = std::move(err)};
}

using ::tamrel::test::fileText;

}  // namespace tamrel::wordpress::test
