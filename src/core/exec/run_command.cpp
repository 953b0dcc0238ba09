/*
 * Puts the program name in front of its arguments and hands the list to exec::runChecked. One form
 * passes the outcome on as a Result, the other logs a failure and returns plain text.
 */
#include "core/exec/run_command.hpp"

#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

std::vector<std::string> commandLine(std::string_view program,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    // One extra slot for the program name, so neither insertion below reallocates.
    argv.reserve(args.size() + 1);
    argv.emplace_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

Result<void> runCommand(std::string_view program, const std::vector<std::string>& args) {
    return exec::runChecked(commandLine(program, args), {.capture = exec::Capture::stderrOnly})
        .check();
}

std::string runCommandOutput(std::string_view program, const std::vector<std::string>& args) {
    exec::CheckedRun run = exec::runChecked(commandLine(program, args));
    if (!run.ok()) {
        // Joined for the log line alone; the boundaries between arguments are lost, so {"a b",
        // "c"} is logged as "a b c".
        std::string joined = fmt::format("{}", fmt::join(args, " "));
        logWarn("command failed", {{"command", program},
                                   {"args", joined},
                                   {"error", *run.failure},
                                   {"stderr", run.said()}});
        return {};
    }
    return std::string(run.output());
}

}  // namespace tamrel
